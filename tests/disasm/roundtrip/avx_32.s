	.text
	.code32
# AVX
	vzeroupper
	vzeroall
	vmovups	(%eax), %ymm1
	vmovups	%xmm2, 0x20(%ebx)
	vmovss	(%ecx), %xmm3
	vmovss	%xmm1, %xmm2, %xmm3
	vmovsd	%xmm4, (%edx)
	vmovlps	(%eax), %xmm1, %xmm2
	vmovhlps %xmm1, %xmm2, %xmm3
	vmovhps	%xmm3, (%edi)
	vmovlpd	(%eax), %xmm1, %xmm2
	vmovddup %ymm1, %ymm2
	vmovddup (%eax), %xmm2
	vmovshdup %ymm1, %ymm2
	vaddps	%ymm1, %ymm2, %ymm3
	vaddss	%xmm1, %xmm2, %xmm3
	vaddpd	(%eax), %ymm2, %ymm3
	vaddsd	0x8(%eax), %xmm2, %xmm3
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
	vunpcklps %ymm1, %ymm2, %ymm3
	vshufps	$0x1b, %ymm1, %ymm2, %ymm3
	vcvtsi2ss %eax, %xmm1, %xmm2
	vcvtsi2ssl (%eax), %xmm1, %xmm2
	vcvttss2si %xmm0, %eax
	vcvtps2pd %xmm0, %ymm1
	vcvtps2pd (%eax), %ymm1
	vcvtpd2psy (%eax), %xmm1
	vcvtpd2ps %ymm0, %xmm1
	vcvtpd2psx (%eax), %xmm1
	vcvtss2sd %xmm0, %xmm1, %xmm2
	vcvtdq2ps %ymm0, %ymm1
	vcvttps2dq %ymm0, %ymm1
	vcvtdq2pd %xmm0, %ymm1
	vcvttpd2dq %ymm0, %xmm1
	vucomiss %xmm0, %xmm1
	vcomisd	(%eax), %xmm1
	vcmpps	$1, %ymm0, %ymm1, %ymm2
	vcmpss	$0, %xmm0, %xmm1, %xmm2
	vcmppd	$9, %xmm0, %xmm1, %xmm2
	vcmpsd	$0x1f, (%eax), %xmm1, %xmm2
	vcmpps	$0x20, %ymm0, %ymm1, %ymm2
	vmovmskps %ymm0, %eax
	vmovd	%xmm0, %eax
	vmovq	%xmm1, %xmm2
	vmovq	%xmm1, (%eax)
	vmovdqa	(%eax), %ymm0
	vmovdqu	%ymm0, (%eax)
	vmovntdq %ymm0, (%eax)
	vmovntps %xmm0, (%eax)
	vlddqu	(%eax), %ymm0
	vpshufd	$0x4e, %ymm0, %ymm1
	vpsrldq	$0x4, %xmm1, %xmm2
	vpslldq	$0x8, %ymm1, %ymm2
	vpsrlw	$0x3, %xmm2, %xmm3
	vpsrad	$0x3, %ymm2, %ymm3
	vpsllq	$0x3, %xmm2, %xmm3
	vpsrlw	%xmm1, %ymm2, %ymm3
	vpaddd	%xmm1, %xmm2, %xmm0
	vpcmpeqb %xmm1, %xmm2, %xmm3
	vpunpcklqdq %xmm1, %xmm2, %xmm3
	vpmovmskb %ymm1, %eax
	vpinsrw	$0x3, %eax, %xmm1, %xmm2
	vpextrw	$0x2, %xmm1, %eax
	vldmxcsr (%eax)
	vstmxcsr (%eax)
	vhaddps	%ymm1, %ymm2, %ymm3
	vaddsubpd %xmm1, %xmm2, %xmm3
	vpshufb	%xmm1, %xmm2, %xmm3
	vpermilps %ymm1, %ymm2, %ymm3
	vpermilpd $0x5, %ymm1, %ymm2
	vtestps	%ymm1, %ymm2
	vptest	%xmm1, %xmm2
	vbroadcastss (%eax), %ymm1
	vbroadcastsd (%eax), %ymm1
	vbroadcastf128 (%eax), %ymm1
	vpmovsxbw %xmm1, %xmm2
	vpmovzxbd (%eax), %xmm2
	vpmovzxbq %xmm1, %xmm2
	vpmovzxbq (%eax), %ymm2
	vpmovsxdq (%eax), %ymm2
	vmaskmovps (%eax), %ymm1, %ymm2
	vmaskmovpd %xmm1, %xmm2, (%eax)
	vpmulld	%xmm1, %xmm2, %xmm3
	vphminposuw %xmm1, %xmm2
	vroundps $0x1, %ymm1, %ymm2
	vroundss $0x2, %xmm1, %xmm2, %xmm3
	vblendps $0x5, %ymm1, %ymm2, %ymm3
	vdpps	$0xff, %ymm1, %ymm2, %ymm3
	vpextrb	$0x1, %xmm0, %eax
	vpextrd	$0x2, %xmm0, (%eax)
	vextractps $0x3, %xmm0, %eax
	vpinsrb	$0x1, %eax, %xmm1, %xmm2
	vinsertps $0x10, %xmm1, %xmm2, %xmm3
	vinsertf128 $0x1, %xmm1, %ymm2, %ymm3
	vextractf128 $0x1, %ymm1, %xmm2
	vperm2f128 $0x20, %ymm1, %ymm2, %ymm3
	vpcmpestri $0xc, %xmm1, %xmm2
# AES and carry-less multiply with VEX
	vaesenc	%xmm1, %xmm2, %xmm3
	vaesdeclast (%eax), %xmm2, %xmm3
	vaesimc	%xmm1, %xmm2
	vaeskeygenassist $0x1, %xmm1, %xmm2
	vpclmulqdq $0x11, %xmm1, %xmm2, %xmm3
	vpclmulqdq $0x0, (%eax), %xmm2, %xmm3
# AVX2
	vpaddd	%ymm1, %ymm2, %ymm3
	vpabsb	%ymm1, %ymm2
	vpermd	%ymm1, %ymm2, %ymm3
	vpermps	%ymm1, %ymm2, %ymm3
	vpermq	$0x4e, %ymm1, %ymm2
	vpermpd	$0x1b, (%eax), %ymm2
	vperm2i128 $0x31, %ymm1, %ymm2, %ymm3
	vpblendd $0xf0, %ymm1, %ymm2, %ymm3
	vpbroadcastb %xmm1, %ymm2
	vpbroadcastw (%eax), %xmm2
	vpbroadcastd %xmm1, %ymm2
	vpbroadcastq (%eax), %ymm2
	vbroadcasti128 (%eax), %ymm2
	vinserti128 $0x1, (%eax), %ymm2, %ymm3
	vextracti128 $0x1, %ymm1, (%eax)
	vpsllvd	%ymm1, %ymm2, %ymm3
	vpsllvq	%xmm1, %xmm2, %xmm3
	vpsravd	%ymm1, %ymm2, %ymm3
	vpsrlvq	%ymm1, %ymm2, %ymm3
	vpmaskmovd (%eax), %ymm1, %ymm2
	vpmaskmovq %xmm1, %xmm2, (%eax)
	vmpsadbw $0x1, %ymm1, %ymm2, %ymm3
	vpalignr $0x4, %ymm1, %ymm2, %ymm3
# FMA
	vfmadd132ps %ymm1, %ymm2, %ymm3
	vfmadd213pd %xmm1, %xmm2, %xmm3
	vfmadd231ss %xmm1, %xmm2, %xmm3
	vfmadd231sd (%eax), %xmm2, %xmm3
	vfmsub132ps (%eax), %ymm2, %ymm3
	vfnmadd213sd %xmm1, %xmm2, %xmm3
	vfnmsub231pd %ymm1, %ymm2, %ymm3
	vfmaddsub132ps %ymm1, %ymm2, %ymm3
	vfmsubadd231pd %xmm1, %xmm2, %xmm3
# BMI
	andn	%eax, %ebx, %ecx
	blsr	%eax, %ebx
	blsi	(%eax), %ecx
	bzhi	%eax, %ebx, %ecx
	pext	%eax, %ebx, %ecx
	mulx	%eax, %ebx, %ecx
	bextr	%eax, %ebx, %ecx
	sarx	%eax, %ebx, %ecx
	shrx	%eax, (%ebx), %ecx
# FMA4 and XOP
	vfmaddps %xmm4, %xmm3, %xmm2, %xmm1
	vfmaddps (%eax), %xmm3, %xmm2, %xmm1
	vfmaddps %xmm4, (%eax), %xmm2, %xmm1
	vfmaddpd %ymm4, %ymm3, %ymm2, %ymm1
	vfmaddss %xmm4, %xmm3, %xmm2, %xmm1
	vfmsubsd 0x8(%eax), %xmm3, %xmm2, %xmm1
	vfmaddsubps %ymm4, %ymm3, %ymm2, %ymm1
	vpcmov	%xmm4, %xmm3, %xmm2, %xmm1
	vpcmov	(%eax), %ymm3, %ymm2, %ymm1
	vpcmov	%ymm4, 0x10(%eax,%ebx,2), %ymm2, %ymm1
	vpperm	%xmm4, %xmm3, %xmm2, %xmm1
	vpmacssww %xmm4, %xmm3, %xmm2, %xmm1
	vpmadcswd %xmm4, (%eax), %xmm2, %xmm1
# Register-in-immediate blends, half-precision conversion, TBM
	vblendvps %xmm4, %xmm3, %xmm2, %xmm1
	vpblendvb %xmm4, 0x10(%eax,%ebx,2), %xmm2, %xmm1
	vcvtph2ps %xmm1, %ymm2
	vcvtph2ps (%eax), %xmm2
	vcvtps2ph $0x1, %ymm1, %xmm2
	vcvtps2ph $0x2, %xmm1, (%eax)
	blcfill	%eax, %ebx
	blsic	(%eax), %ebx
	blci	%eax, %ebx
	t1mskc	%eax, %ebx
# XOP rotates, shifts, compares, fraction extraction, horizontal adds
	vprotb	%xmm3, %xmm2, %xmm1
	vprotd	(%eax), %xmm2, %xmm1
	vprotq	%xmm3, (%eax), %xmm1
	vprotw	$0x3, %xmm2, %xmm1
	vpshlb	%xmm3, %xmm2, %xmm1
	vpshaq	%xmm3, %xmm2, %xmm1
	vpcomltb %xmm3, %xmm2, %xmm1
	vpcomgeuw %xmm3, %xmm2, %xmm1
	vpcomtrueuq (%eax), %xmm2, %xmm1
	vpcomeqd %xmm3, %xmm2, %xmm1
	vfrczps	%ymm2, %ymm1
	vfrczsd	%xmm2, %xmm1
	vphaddbw %xmm2, %xmm1
	vphaddudq (%eax), %xmm1
	vphsubdq %xmm2, %xmm1
