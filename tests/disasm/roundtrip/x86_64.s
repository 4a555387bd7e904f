# Instructions of the one- and two-byte maps and x87 in 64-bit code; the
# lines of x86_64.att and x86_64.intel beside it are their decoded texts, in order.
	.text
	.code64
	jmp 1f
1:
	jrcxz 2f
2:
	jmp 0x100
	call 0x200
	je 0x300
	mov 0x10(%rip),%rax
	call *%rax
	jmp *(%rax)
	ret
	push %rbp
	push %r12
	pop %r15
	pushq $0x1
	pushq $-1
	pushq (%rax)
	popq 8(%rbx)
	pushfq
	push %fs
	mov %rsp,%rbp
	mov %r8d,%eax
	mov %al,%sil
	mov %r9b,(%rax)
	movabs $0x1122334455667788,%rax
	mov $0x1,%eax
	mov $-1,%rax
	movq $0x5,(%rax)
	movabs 0x1122334455667788,%al
	add %r8,%r9
	add $0x1,%rax
	sub $-1,%rax
	addq $0x10,(%rdi)
	mov (%rax,%rbx,8),%rcx
	mov 0x8(%r12),%r13
	mov (%r13),%eax
	mov -0x8(%rbp,%r14,2),%edx
	mov 0x1000,%eax
	mov (%eax),%ecx
	lea (%rax,%rcx,4),%r9
	movslq %ecx,%rax
	movzbl %r10b,%eax
	movzwq (%rax),%rbx
	movsbq %al,%rcx
	cltq
	cqto
	cwtl
	imul %r8,%rax
	shl $0x3,%r11
	sar %cl,%rdx
	inc %r10d
	decq (%rax)
	neg %rax
	not %r9
	test %r8b,%r8b
	xchg %rax,%r8
	cmpxchg16b (%rsi)
	lock xadd %rax,(%rdx)
	bswap %r12
	bswap %rax
	cmovne %r8,%r9
	setg %r9b
	syscall
	swapgs
	rdtscp
	rdfsbase %rax
	wrgsbase %eax
	movq %rax,%mm0
	movd %eax,%xmm1
	paddq %xmm8,%xmm9
	nopw 0x0(%rax,%rax,1)
	nopl 0x0(%rax)
	rep stosq
	movsq
	lodsb
	in (%dx),%al
	outsb
	mov %cr8,%rax
	mov %rax,%cr3
	lgdt (%rax)
	mov %fs:0x28,%rax
	fldt (%rax)
	fstpl 0x8(%rsp)
	fistpll (%rax)
	faddp %st,%st(1)
	fnstsw %ax
	leave
	enter $0x8,$0x0
	int3
	hlt
	cpuid
	pause
	monitor
	xchg %ax,%ax
	nop
	xchg %eax,%eax
