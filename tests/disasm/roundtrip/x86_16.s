# Instructions of the one- and two-byte maps and x87 in 16-bit code; the
# lines of x86_16.att and x86_16.intel beside it are their decoded texts, in order.
	.text
	.code16
	jmp 1f
1:
	jmp 0x100
	call 0x200
	je 0x300
	loop 2f
2:
	jcxz 3f
3:
	ljmp $0x1000,$0x20
	lcall $0x10,$0x40
	mov -2(%bp),%ax
	mov (%bx,%si),%cx
	mov 0x10(%bx,%di),%dl
	mov 0x1234,%ax
	mov %ax,0x1234(%si)
	mov 0x5678,%bx
	mov $0x1234,%ax
	mov $0x12345678,%eax
	mov (%bx),%eax
	mov (%eax),%ax
	mov -4(%ebp),%edx
	add %ax,%bx
	addw $0x1,(%bx)
	addl $0x1,(%bx)
	sub $-1,%ax
	push %ax
	push %eax
	pushw $0x10
	push %cs
	pop %es
	pushf
	pushfl
	ret
	lret
	int $0x21
	iret
	cbtw
	cwtd
	cwtl
	movsb
	rep stosw
	lodsb
	xlatb
	in $0x60,%al
	out %al,$0x20
	lea 0x2(%bx,%si),%ax
	les (%bx),%di
	lds 0x4(%bp),%si
	call *%ax
	jmp *(%bx)
	lcall *(%bx)
	mov %cs,%ax
	mov %ax,%ds
	fldl (%bx)
	fnstsw (%bx)
	fadd %st(1),%st
	lgdt (%bx)
	cli
	hlt
	inc %si
	incb (%bx)
	shl %ax
	test %al,%al
	movzbw %al,%ax
	movzbl %al,%eax
	imul $0x10,%ax,%bx
	enter $0x4,$0x0
	leave
	pusha
	popa
	aam
	daa
