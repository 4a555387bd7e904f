# Instructions of the one- and two-byte maps and x87 in 32-bit code; the
# lines of x86_32.att and x86_32.intel beside it are their decoded texts, in order.
	.text
	.code32
	jmp 1f
1:
	jne 2f
2:
	loop 3f
3:
	jecxz 4f
4:
	jmp 0x100
	call 0x200
	je 0x300
	ljmp $0x10,$0x1000
	lcall $0x8,$0x2000
	call *%eax
	jmp *(%ebx)
	ljmp *(%eax)
	lcall *4(%eax)
	ret
	ret $8
	lret
	lret $4
	iret
	add %eax,%ebx
	or %cl,%dl
	adc (%esi),%edi
	sbb $0x7f,%al
	and $0x12345678,%eax
	sub $-1,%ecx
	xor %ax,%bx
	cmpb $0x5,(%eax)
	cmpl $0x1000,0x8(%ebp)
	cmpw $0x3,(%eax)
	test %eax,%eax
	testb $0x1,(%ebx)
	test $0x100,%eax
	inc %eax
	dec %esi
	incl (%eax)
	decb 4(%ebx)
	neg %edx
	notl (%ecx)
	mul %ecx
	imul %ebx
	div %cl
	idivl 8(%esp)
	imul %ecx,%eax
	imul $0x10,%ecx,%eax
	imul $0x1000,(%ebx),%edx
	shl %eax
	shr $4,%ebx
	sar %cl,%edx
	rolb $3,(%eax)
	rcrl (%eax)
	shld $4,%eax,%ebx
	shrd %cl,%edx,%eax
	mov %esp,%ebp
	mov $0x12345678,%ecx
	mov $0x1,%bl
	movl $0x2,(%eax)
	movb $0x2,0x10(%eax,%ebx,2)
	movw $0x3,(%eax)
	mov 0x1000,%eax
	mov %al,0x2000
	mov %fs:0x30,%eax
	mov -4(%ebp),%eax
	mov (%eax,%ecx,4),%edx
	mov 0x100(,%esi,8),%eax
	mov 0x20(%ebx),%ecx
	mov 0x12345(%ebx),%ecx
	mov %es,%eax
	movl %eax,%ds
	mov %ds,(%eax)
	lea 0x8(%esp),%esi
	movzbl %al,%eax
	movzwl (%eax),%ecx
	movsbw %al,%dx
	movswl %ax,%ebx
	xchg %eax,%ebx
	xchg %ecx,(%eax)
	cmpxchg %ecx,(%ebx)
	lock cmpxchg8b (%esi)
	xadd %eax,(%ecx)
	lock addl $1,(%eax)
	lock incl (%eax)
	bswap %ecx
	bt %eax,%ebx
	btsl $5,(%eax)
	bsf %eax,%edx
	bsr (%eax),%ecx
	popcnt %eax,%ebx
	tzcnt %ecx,%edx
	lzcnt %ecx,%edx
	sete %al
	setne (%ebx)
	cmove %ecx,%eax
	cmovl 4(%esp),%edx
	push %ebp
	pop %edi
	push $0x1
	push $0x12345678
	pushl (%eax)
	popl 4(%ebx)
	push %es
	pop %ds
	push %fs
	pop %gs
	pushw %ax
	pusha
	popa
	pushf
	popf
	enter $0x10,$0
	leave
	nop
	nopl 0x0(%eax)
	nopw 0x0(%eax,%eax,1)
	pause
	hlt
	cmc
	clc
	stc
	cli
	sti
	cld
	std
	int $0x80
	int3
	into
	ud2
	cpuid
	rdtsc
	rdmsr
	wrmsr
	rdpmc
	sysenter
	sysexit
	cwtl
	cltd
	cbtw
	cwtd
	sahf
	lahf
	daa
	das
	aaa
	aas
	aam
	aad
	xlatb
	bound %eax,(%ebx)
	arpl %ax,%bx
	les (%eax),%ebx
	lds 4(%eax),%ecx
	lss (%eax),%esp
	lfs (%eax),%ebx
	lgs (%eax),%ebx
	movsb
	movsl
	rep movsl
	movsw
	movsb %fs:(%esi),%es:(%edi)
	cmpsb
	repz cmpsb
	repnz scasb
	stosl
	rep stosb
	lodsb
	scasl
	insb
	outsl
	in $0x60,%al
	in (%dx),%eax
	out %al,$0x80
	out %ax,(%dx)
	mov %cr0,%eax
	mov %eax,%cr3
	mov %dr7,%ecx
	lgdt (%eax)
	sidt (%ebx)
	lldt %ax
	ltr (%eax)
	sldt %eax
	str (%eax)
	smsw %eax
	lmsw %ax
	invlpg (%eax)
	verr %ax
	lsl (%eax),%ecx
	clts
	invd
	wbinvd
	rsm
	monitor
	mwait
	xgetbv
	rdtscp
	lfence
	mfence
	sfence
	clflush (%eax)
	fxsave (%eax)
	ldmxcsr (%eax)
	prefetchnta (%eax)
	prefetchw (%eax)
	rdrand %eax
	emms
	paddb %mm1,%mm0
	pxor (%eax),%mm2
	movd %eax,%mm0
	psrlw $3,%mm1
	paddd %xmm1,%xmm0
	pmovmskb %mm1,%eax
	andps %xmm1,%xmm2
	xorpd (%eax),%xmm0
	movaps %xmm0,(%eax)
	shufps $0x1b,%xmm1,%xmm0
	femms
	pfadd %mm1,%mm0
	mov %gs:(%eax),%ebx
	mov (%bx,%si),%eax
	xacquire lock addl $1,(%eax)
	xrelease movl $0,(%ebx)
	fld %st(1)
	fldl (%eax)
	flds 4(%esp)
	fldt (%eax)
	fstps (%eax)
	fstpl (%eax)
	fstpt (%eax)
	fstl (%eax)
	fildl (%eax)
	fildll (%eax)
	filds (%eax)
	fistpll (%eax)
	fisttpl (%eax)
	fisttpll (%eax)
	fiaddl (%eax)
	fdivrs (%eax)
	fadd %st(2),%st
	fadd %st,%st(2)
	faddp %st,%st(1)
	fmul %st(1),%st
	.byte 0xdc, 0xe1
	.byte 0xdc, 0xe9
	.byte 0xde, 0xe9
	.byte 0xde, 0xf9
	fcom %st(1)
	fcomp %st(2)
	fcompp
	fucompp
	fucomi %st(1),%st
	fcomip %st(1),%st
	fxch %st(1)
	fchs
	fabs
	ftst
	fxam
	fld1
	fldz
	fldpi
	f2xm1
	fyl2x
	fptan
	fpatan
	fprem
	fsqrt
	fsin
	fcos
	frndint
	fscale
	fincstp
	fdecstp
	fnop
	fnstsw %ax
	fstsw %ax
	fnstcw (%eax)
	fldcw (%eax)
	fninit
	finit
	fnclex
	fwait
	nop
	fnstenv (%eax)
	fldenv (%eax)
	fnsave (%eax)
	frstor (%eax)
	fcmovb %st(1),%st
	fcmovnbe %st(2),%st
	ffree %st(3)
	fst %st(2)
	fstp %st(1)
	fucom %st(1)
	fucomp %st(1)
	fbld (%eax)
	fbstp (%eax)
