	.text
	.code64
# AVX
	vzeroupper
	vzeroall
	vmovups	(%rax), %ymm1
	vmovups	%xmm2, 0x20(%rbx)
	vmovupd	%ymm8, %ymm9
	vmovaps	%ymm0, %ymm15
	vmovss	(%rcx), %xmm3
	vmovss	%xmm1, %xmm2, %xmm3
	vmovsd	%xmm4, (%rdx)
	vmovlps	(%rax), %xmm1, %xmm2
	vmovhlps %xmm1, %xmm2, %xmm3
	vmovhps	%xmm3, (%rdi)
	vmovlpd	(%rax), %xmm1, %xmm2
	vmovddup %ymm1, %ymm2
	vmovddup (%rax), %xmm2
	vmovshdup %ymm1, %ymm2
	vaddps	%ymm1, %ymm2, %ymm3
	vaddss	%xmm1, %xmm2, %xmm3
	vaddpd	(%rax), %ymm2, %ymm3
	vaddsd	0x8(%rax), %xmm2, %xmm3
	vmulps	%xmm1, %xmm2, %xmm3
	vsubpd	%ymm1, %ymm2, %ymm3
	vdivss	%xmm1, %xmm2, %xmm3
	vminps	%ymm1, %ymm2, %ymm3
	vmaxsd	%xmm1, %xmm2, %xmm3
	vsqrtps	%ymm1, %ymm2
	vsqrtsd	%xmm1, %xmm2, %xmm3
	vrsqrtps %ymm1, %ymm2
	vrcpss	%xmm1, %xmm2, %xmm3
	vandps	%ymm1, %ymm2, %ymm3
	vandnpd	%xmm1, %xmm2, %xmm3
	vorps	%ymm1, %ymm2, %ymm3
	vxorps	%ymm8, %ymm9, %ymm10
	vunpcklps %ymm1, %ymm2, %ymm3
	vshufps	$0x1b, %ymm1, %ymm2, %ymm3
	vcvtsi2ss %eax, %xmm1, %xmm2
	vcvtsi2sdq %rax, %xmm1, %xmm2
	vcvtsi2ssl (%rax), %xmm1, %xmm2
	vcvttss2si %xmm0, %eax
	vcvtsd2si %xmm0, %rax
	vcvtps2pd %xmm0, %ymm1
	vcvtps2pd (%rax), %ymm1
	vcvtpd2psy (%rax), %xmm1
	vcvtpd2ps %ymm0, %xmm1
	vcvtpd2psx (%rax), %xmm1
	vcvtss2sd %xmm0, %xmm1, %xmm2
	vcvtdq2ps %ymm0, %ymm1
	vcvttps2dq %ymm0, %ymm1
	vcvtdq2pd %xmm0, %ymm1
	vcvttpd2dq %ymm0, %xmm1
	vucomiss %xmm0, %xmm1
	vcomisd	(%rax), %xmm1
	vcmpps	$1, %ymm0, %ymm1, %ymm2
	vcmpss	$0, %xmm0, %xmm1, %xmm2
	vcmppd	$9, %xmm0, %xmm1, %xmm2
	vcmpsd	$0x1f, (%rax), %xmm1, %xmm2
	vcmpps	$0x20, %ymm0, %ymm1, %ymm2
	vmovmskps %ymm0, %eax
	vmovd	%eax, %xmm0
	vmovd	%xmm0, %eax
	vmovq	%rax, %xmm0
	vmovq	%xmm1, %xmm2
	vmovq	%xmm1, (%rax)
	vmovdqa	(%rax), %ymm0
	vmovdqu	%ymm0, (%rax)
	vmovntdq %ymm0, (%rax)
	vmovntps %xmm0, (%rax)
	vlddqu	(%rax), %ymm0
	vpshufd	$0x4e, %ymm0, %ymm1
	vpsrldq	$0x4, %xmm1, %xmm2
	vpslldq	$0x8, %ymm1, %ymm2
	vpsrlw	$0x3, %xmm2, %xmm3
	vpsrad	$0x3, %ymm2, %ymm3
	vpsllq	$0x3, %xmm2, %xmm3
	vpsrlw	%xmm1, %ymm2, %ymm3
	vpaddd	%xmm1, %xmm2, %xmm0
	vpxor	%ymm8, %ymm9, %ymm10
	vpcmpeqb %xmm1, %xmm2, %xmm3
	vpunpcklqdq %xmm1, %xmm2, %xmm3
	vpmovmskb %ymm1, %eax
	vpinsrw	$0x3, %eax, %xmm1, %xmm2
	vpextrw	$0x2, %xmm1, %eax
	vldmxcsr (%rax)
	vstmxcsr (%rax)
	vhaddps	%ymm1, %ymm2, %ymm3
	vaddsubpd %xmm1, %xmm2, %xmm3
	vpshufb	%xmm1, %xmm2, %xmm3
	vpermilps %ymm1, %ymm2, %ymm3
	vpermilpd $0x5, %ymm1, %ymm2
	vtestps	%ymm1, %ymm2
	vptest	%xmm1, %xmm2
	vbroadcastss (%rax), %ymm1
	vbroadcastsd (%rax), %ymm1
	vbroadcastf128 (%rax), %ymm1
	vpmovsxbw %xmm1, %xmm2
	vpmovzxbd (%rax), %xmm2
	vpmovzxbq %xmm1, %xmm2
	vpmovzxbq (%rax), %ymm2
	vpmovsxdq (%rax), %ymm2
	vmaskmovps (%rax), %ymm1, %ymm2
	vmaskmovpd %xmm1, %xmm2, (%rax)
	vpmulld	%xmm1, %xmm2, %xmm3
	vphminposuw %xmm1, %xmm2
	vroundps $0x1, %ymm1, %ymm2
	vroundss $0x2, %xmm1, %xmm2, %xmm3
	vblendps $0x5, %ymm1, %ymm2, %ymm3
	vdpps	$0xff, %ymm1, %ymm2, %ymm3
	vpextrb	$0x1, %xmm0, %eax
	vpextrd	$0x2, %xmm0, (%rax)
	vpextrq	$0x1, %xmm0, %rax
	vextractps $0x3, %xmm0, %eax
	vpinsrb	$0x1, %eax, %xmm1, %xmm2
	vpinsrq	$0x1, %rax, %xmm1, %xmm2
	vinsertps $0x10, %xmm1, %xmm2, %xmm3
	vinsertf128 $0x1, %xmm1, %ymm2, %ymm3
	vextractf128 $0x1, %ymm1, %xmm2
	vperm2f128 $0x20, %ymm1, %ymm2, %ymm3
	vpcmpestri $0xc, %xmm1, %xmm2
# AES and carry-less multiply with VEX
	vaesenc	%xmm1, %xmm2, %xmm3
	vaesdeclast (%rax), %xmm2, %xmm3
	vaesimc	%xmm1, %xmm2
	vaeskeygenassist $0x1, %xmm1, %xmm2
	vpclmulqdq $0x11, %xmm1, %xmm2, %xmm3
	vpclmulqdq $0x0, (%rax), %xmm2, %xmm3
# AVX2
	vpaddd	%ymm1, %ymm2, %ymm3
	vpabsb	%ymm1, %ymm2
	vpermd	%ymm1, %ymm2, %ymm3
	vpermps	%ymm1, %ymm2, %ymm3
	vpermq	$0x4e, %ymm1, %ymm2
	vpermpd	$0x1b, (%rax), %ymm2
	vperm2i128 $0x31, %ymm1, %ymm2, %ymm3
	vpblendd $0xf0, %ymm1, %ymm2, %ymm3
	vpbroadcastb %xmm1, %ymm2
	vpbroadcastw (%rax), %xmm2
	vpbroadcastd %xmm1, %ymm2
	vpbroadcastq (%rax), %ymm2
	vbroadcasti128 (%rax), %ymm2
	vinserti128 $0x1, (%rax), %ymm2, %ymm3
	vextracti128 $0x1, %ymm1, (%rax)
	vpsllvd	%ymm1, %ymm2, %ymm3
	vpsllvq	%xmm1, %xmm2, %xmm3
	vpsravd	%ymm1, %ymm2, %ymm3
	vpsrlvq	%ymm1, %ymm2, %ymm3
	vpmaskmovd (%rax), %ymm1, %ymm2
	vpmaskmovq %xmm1, %xmm2, (%rax)
	vmpsadbw $0x1, %ymm1, %ymm2, %ymm3
	vpalignr $0x4, %ymm1, %ymm2, %ymm3
# FMA
	vfmadd132ps %ymm1, %ymm2, %ymm3
	vfmadd213pd %xmm1, %xmm2, %xmm3
	vfmadd231ss %xmm1, %xmm2, %xmm3
	vfmadd231sd (%rax), %xmm2, %xmm3
	vfmsub132ps (%rax), %ymm2, %ymm3
	vfnmadd213sd %xmm1, %xmm2, %xmm3
	vfnmsub231pd %ymm1, %ymm2, %ymm3
	vfmaddsub132ps %ymm1, %ymm2, %ymm3
	vfmsubadd231pd %xmm1, %xmm2, %xmm3
# BMI
	andn	%eax, %ebx, %ecx
	andn	(%rax), %rbx, %rcx
	blsr	%eax, %ebx
	blsmsk	%rax, %rbx
	blsi	(%rax), %ecx
	bzhi	%eax, %ebx, %ecx
	pdep	%rax, %rbx, %rcx
	pext	%eax, %ebx, %ecx
	mulx	%eax, %ebx, %ecx
	bextr	%eax, %ebx, %ecx
	shlx	%rax, %rbx, %rcx
	sarx	%eax, %ebx, %ecx
	shrx	%eax, (%rbx), %ecx
# FMA4 and XOP
	vfmaddps %xmm4, %xmm3, %xmm2, %xmm1
	vfmaddps (%rax), %xmm3, %xmm2, %xmm1
	vfmaddps %xmm4, (%rax), %xmm2, %xmm1
	vfmaddpd %ymm4, %ymm3, %ymm2, %ymm1
	vfmaddss %xmm4, %xmm3, %xmm2, %xmm1
	vfmsubsd 0x8(%rax), %xmm3, %xmm2, %xmm1
	vfnmaddps %xmm12, %xmm3, %xmm2, %xmm1
	vfmaddsubps %ymm4, %ymm3, %ymm2, %ymm1
	vpcmov	%xmm4, %xmm3, %xmm2, %xmm1
	vpcmov	(%rax), %ymm3, %ymm2, %ymm1
	vpcmov	%ymm4, 0x10(%rax,%rbx,2), %ymm2, %ymm1
	vpperm	%xmm4, %xmm3, %xmm2, %xmm1
	vpmacssww %xmm4, %xmm3, %xmm2, %xmm1
	vpmadcswd %xmm4, (%rax), %xmm2, %xmm1
# Register-in-immediate blends, half-precision conversion, TBM
	vblendvps %xmm4, %xmm3, %xmm2, %xmm1
	vblendvpd %ymm12, (%rax), %ymm2, %ymm1
	vpblendvb %xmm4, 0x10(%rax,%rbx,2), %xmm2, %xmm1
	vcvtph2ps %xmm1, %ymm2
	vcvtph2ps (%rax), %xmm2
	vcvtps2ph $0x1, %ymm1, %xmm2
	vcvtps2ph $0x2, %xmm1, (%rax)
	blcfill	%eax, %ebx
	blsic	(%rax), %rbx
	blci	%eax, %ebx
	t1mskc	%rax, %rbx
# XOP rotates, shifts, compares, fraction extraction, horizontal adds
	vprotb	%xmm3, %xmm2, %xmm1
	vprotd	(%rax), %xmm2, %xmm1
	vprotq	%xmm3, (%rax), %xmm1
	vprotw	$0x3, %xmm2, %xmm1
	vpshlb	%xmm3, %xmm2, %xmm1
	vpshaq	%xmm3, %xmm2, %xmm1
	vpcomltb %xmm3, %xmm2, %xmm1
	vpcomgeuw %xmm3, %xmm2, %xmm1
	vpcomtrueuq (%rax), %xmm2, %xmm1
	vpcomeqd %xmm3, %xmm2, %xmm1
	vfrczps	%ymm2, %ymm1
	vfrczsd	%xmm2, %xmm1
	vphaddbw %xmm2, %xmm1
	vphaddudq (%rax), %xmm1
	vphsubdq %xmm2, %xmm1
