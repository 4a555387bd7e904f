	.text
	.code32
# SSE and SSE2
	movups	(%eax), %xmm1
	movups	%xmm2, 0x10(%ebx)
	movss	(%ecx), %xmm3
	movss	%xmm4, %xmm5
	movaps	%xmm0, %xmm1
	movapd	(%edx), %xmm2
	movlps	(%eax), %xmm0
	movhlps	%xmm1, %xmm2
	movhps	%xmm3, (%edi)
	addps	%xmm1, %xmm2
	addss	(%eax), %xmm3
	addpd	%xmm4, %xmm5
	addsd	%xmm6, %xmm7
	mulps	%xmm1, %xmm0
	subss	%xmm1, %xmm0
	divsd	%xmm1, %xmm0
	minps	%xmm1, %xmm0
	maxsd	%xmm1, %xmm0
	sqrtps	%xmm1, %xmm0
	sqrtss	%xmm1, %xmm0
	rsqrtps	%xmm1, %xmm0
	rcpss	%xmm1, %xmm0
	andps	%xmm1, %xmm0
	andnpd	%xmm1, %xmm0
	orps	%xmm1, %xmm0
	xorpd	%xmm1, %xmm0
	unpcklps %xmm1, %xmm0
	unpckhpd %xmm1, %xmm0
	shufps	$0x1b, %xmm1, %xmm0
	cvtsi2ssl (%eax), %xmm2
	cvttss2si %xmm0, %eax
	cvtps2pd %xmm0, %xmm1
	cvtpd2ps %xmm0, %xmm1
	cvtss2sd %xmm0, %xmm1
	cvtsd2ss %xmm0, %xmm1
	cvtdq2ps %xmm0, %xmm1
	cvttps2dq %xmm0, %xmm1
	cvtps2dq %xmm0, %xmm1
	cvtdq2pd %xmm0, %xmm1
	cvttpd2dq %xmm0, %xmm1
	cvtpd2dq %xmm0, %xmm1
	cvtpi2ps %mm0, %xmm1
	cvttps2pi %xmm0, %mm1
	ucomiss	%xmm0, %xmm1
	comisd	(%eax), %xmm1
	cmpps	$1, %xmm0, %xmm1
	cmpss	$0, %xmm0, %xmm1
	cmppd	$7, %xmm0, %xmm1
	cmpsd	$4, (%eax), %xmm1
	cmpps	$9, %xmm0, %xmm1
	movmskps %xmm0, %eax
	movd	%xmm0, %eax
	movq	%xmm1, %xmm2
	movq	%xmm1, (%eax)
	movdqa	(%eax), %xmm0
	movdqu	%xmm0, (%eax)
	movntdq	%xmm0, (%eax)
	movntps	%xmm0, (%eax)
	maskmovdqu %xmm1, %xmm0
	pshufd	$0x4e, %xmm0, %xmm1
	pshufhw	$0x1, %xmm0, %xmm1
	pshuflw	$0x2, (%eax), %xmm1
	psrldq	$0x4, %xmm1
	pslldq	$0x8, %xmm1
	psrlw	$0x3, %xmm2
	paddd	%xmm1, %xmm0
	paddq	%xmm1, %xmm0
	punpcklbw %xmm1, %xmm0
	punpcklqdq %xmm1, %xmm0
	punpckhqdq %xmm1, %xmm0
	pmovmskb %xmm1, %eax
	pinsrw	$0x3, %eax, %xmm1
	pextrw	$0x2, %xmm1, %eax
	movq2dq	%mm1, %xmm0
	movdq2q	%xmm1, %mm0
	ldmxcsr	(%eax)
	stmxcsr	(%eax)
# SSE3, SSSE3
	addsubps %xmm1, %xmm0
	haddpd	%xmm1, %xmm0
	hsubps	%xmm1, %xmm0
	movddup	%xmm1, %xmm0
	movshdup %xmm1, %xmm0
	movsldup %xmm1, %xmm0
	lddqu	(%eax), %xmm0
	pshufb	%xmm1, %xmm0
	pshufb	%mm1, %mm0
	phaddd	%xmm1, %xmm0
	pmaddubsw %xmm1, %xmm0
	pabsd	%xmm1, %xmm0
	palignr	$0x4, %xmm1, %xmm0
	pmulhrsw %xmm1, %xmm0
# SSE4.1, SSE4.2
	pblendvb %xmm0, %xmm1, %xmm2
	blendvps %xmm0, %xmm1, %xmm2
	ptest	%xmm1, %xmm0
	pmovsxbw %xmm1, %xmm0
	pmovzxbd (%eax), %xmm0
	pmovzxdq %xmm1, %xmm0
	pmuldq	%xmm1, %xmm0
	pcmpeqq	%xmm1, %xmm0
	movntdqa (%eax), %xmm0
	packusdw %xmm1, %xmm0
	pminsd	%xmm1, %xmm0
	pmaxuw	%xmm1, %xmm0
	pmulld	%xmm1, %xmm0
	phminposuw %xmm1, %xmm0
	roundps	$0x1, %xmm1, %xmm0
	roundsd	$0x2, %xmm1, %xmm0
	blendps	$0x5, %xmm1, %xmm0
	pblendw	$0xf0, %xmm1, %xmm0
	pextrb	$0x1, %xmm0, %eax
	pextrb	$0x1, %xmm0, (%eax)
	pextrd	$0x2, %xmm0, %eax
	pextrw	$0x1, %xmm0, (%eax)
	extractps $0x3, %xmm0, %eax
	pinsrd	$0x1, (%eax), %xmm0
	insertps $0x10, %xmm1, %xmm0
	dpps	$0xff, %xmm1, %xmm0
	mpsadbw	$0x0, %xmm1, %xmm0
	pcmpgtq	%xmm1, %xmm0
	pcmpestri $0xc, %xmm1, %xmm0
	pcmpistrm $0x40, (%eax), %xmm0
	crc32b	%al, %eax
	crc32w	%ax, %eax
	crc32l	%eax, %eax
	popcnt	%eax, %ecx
	movbe	(%eax), %eax
	movbe	%ecx, (%ebx)
# AES, carry-less multiply, SHA
	aesenc	%xmm1, %xmm0
	aesenclast (%eax), %xmm0
	aesdec	%xmm1, %xmm0
	aesdeclast %xmm1, %xmm0
	aesimc	%xmm1, %xmm0
	aeskeygenassist $0x1, %xmm1, %xmm0
	pclmulqdq $0x0, %xmm1, %xmm0
	pclmulqdq $0x1, %xmm1, %xmm0
	pclmulqdq $0x10, %xmm1, %xmm0
	pclmulqdq $0x11, %xmm1, %xmm0
	pclmulqdq $0x2, %xmm1, %xmm0
	sha1rnds4 $0x3, %xmm1, %xmm0
	sha256rnds2 %xmm0, %xmm1, %xmm2
# SSE4a and ADX
	extrq	$0x2, $0x1, %xmm0
	extrq	%xmm1, %xmm0
	insertq	$0x2, $0x1, %xmm1, %xmm0
	insertq	%xmm1, %xmm0
	adcx	%eax, %ebx
	adox	(%eax), %ebx
