	.text
	.code64
# AVX-512
	vaddps	%zmm1, %zmm2, %zmm3
	vaddps	%zmm17, %zmm18, %zmm19
	vaddps	%zmm1, %zmm2, %zmm3{%k1}
	vaddps	%zmm1, %zmm2, %zmm3{%k2}{z}
	vaddps	(%rax){1to16}, %zmm2, %zmm3
	vaddpd	(%rax){1to8}, %zmm2, %zmm3
	vaddps	(%rax){1to4}, %xmm2, %xmm3
	vaddpd	(%rax){1to4}, %ymm2, %ymm3
	vaddps	{rn-sae}, %zmm1, %zmm2, %zmm3
	vaddpd	{rd-sae}, %zmm1, %zmm2, %zmm3
	vmulps	{ru-sae}, %zmm1, %zmm2, %zmm3
	vdivpd	{rz-sae}, %zmm1, %zmm2, %zmm3
	vaddss	{rn-sae}, %xmm1, %xmm2, %xmm3
	vmaxps	{sae}, %zmm1, %zmm2, %zmm3
	vaddps	0x40(%rax), %zmm2, %zmm3
	vaddps	0x100(%rax,%rbx,4), %zmm2, %zmm3
	vaddps	-0x80(%rax), %ymm2, %ymm3
	vaddps	0x8(%rax){1to16}, %zmm2, %zmm3
	vaddss	0x8(%rax), %xmm2, %xmm3{%k1}
	vaddsd	%xmm21, %xmm22, %xmm23
	vsubps	%zmm1, %zmm2, %zmm3
	vsqrtpd	%zmm1, %zmm2{%k3}{z}
	vminpd	%ymm1, %ymm2, %ymm3{%k1}
	vxorps	%zmm1, %zmm2, %zmm3
	vandpd	%zmm1, %zmm2, %zmm3
	vunpcklps %zmm1, %zmm2, %zmm3
	vmovups	(%rax), %zmm1
	vmovups	%zmm1, (%rax){%k1}
	vmovaps	%zmm30, %zmm31
	vmovapd	0x40(%rax), %zmm1{%k1}{z}
	vmovss	(%rax), %xmm16
	vmovsd	%xmm16, %xmm17, %xmm18
	vmovdqa32 %zmm1, %zmm2
	vmovdqa64 (%rax), %zmm2{%k1}
	vmovdqu32 %zmm1, 0x80(%rax)
	vmovdqu64 %zmm1, %zmm2
	vmovdqu8 %zmm1, %zmm2
	vmovdqu16 %zmm1, %zmm2
	vpaddd	%zmm1, %zmm2, %zmm3
	vpaddd	(%rax){1to16}, %zmm2, %zmm3
	vpaddq	(%rax){1to8}, %zmm2, %zmm3
	vpsubd	%zmm1, %zmm2, %zmm3{%k7}
	vpxord	%zmm1, %zmm2, %zmm3
	vpxorq	%zmm1, %zmm2, %zmm3
	vpandd	%zmm1, %zmm2, %zmm3
	vporq	%zmm1, %zmm2, %zmm3
	vpandnd	%zmm1, %zmm2, %zmm3
	vpmulld	%zmm1, %zmm2, %zmm3
	vpmullq	%zmm1, %zmm2, %zmm3
	vcvtps2pd %ymm1, %zmm2
	vcvtps2pd (%rax){1to8}, %zmm2
	vcvtps2pd {sae}, %ymm1, %zmm2
	vcvtpd2ps %zmm1, %ymm2
	vcvtpd2ps {rn-sae}, %zmm1, %ymm2
	vcvtdq2ps %zmm1, %zmm2
	vcvtps2dq {rz-sae}, %zmm1, %zmm2
	vcvttps2dq %zmm1, %zmm2
	vcmpps	$0, %zmm1, %zmm2, %k1
	vcmpps	$1, %zmm1, %zmm2, %k1{%k2}
	vcmppd	$0x1e, (%rax){1to8}, %zmm2, %k3
	vcmpss	$2, %xmm1, %xmm2, %k1
	vpcmpd	$1, %zmm1, %zmm2, %k1
	vpcmpud	$2, %zmm1, %zmm2, %k1
	vpcmpq	$4, %zmm1, %zmm2, %k1
	vpcmpuq	$6, %zmm1, %zmm2, %k1
	vpcmpd	$3, %zmm1, %zmm2, %k1
	vbroadcastss %xmm1, %zmm2
	vbroadcastss (%rax), %zmm2
	vbroadcastsd %xmm1, %zmm2
	vpbroadcastd %xmm1, %zmm2
	vpbroadcastd %eax, %zmm2
	vpbroadcastq %rax, %zmm2
	vpbroadcastq 0x8(%rax), %zmm2
	vfmadd132ps %zmm1, %zmm2, %zmm3
	vfmadd213pd {rn-sae}, %zmm1, %zmm2, %zmm3
	vfmadd231ps (%rax){1to16}, %zmm2, %zmm3
	vfnmsub231sd %xmm1, %xmm2, %xmm3{%k1}
	vfmadd231ss 0x4(%rax), %xmm2, %xmm3
	kmovw	%k1, %k2
	kmovw	(%rax), %k1
	kmovw	%k1, (%rax)
	kmovw	%eax, %k1
	kmovw	%k1, %eax
	kandw	%k1, %k2, %k3
	korw	%k1, %k2, %k3
	kxorw	%k1, %k2, %k3
	knotw	%k1, %k2
	kortestw %k1, %k2
# Gathers, scatters, opmask instructions and more AVX-512
	vgatherdps %ymm3, (%rax,%ymm2,4), %ymm1
	vgatherdpd %xmm3, 0x8(%rax,%xmm2,8), %xmm1
	vgatherdpd %ymm3, (%rax,%xmm2,8), %ymm1
	vgatherqps %xmm3, (%rax,%ymm2,4), %xmm1
	vgatherqpd %ymm3, (%rax,%ymm12,8), %ymm1
	vpgatherdd %xmm3, (%rax,%xmm2,4), %xmm1
	vpgatherdq %ymm3, (%rax,%xmm2,8), %ymm1
	vpgatherqd %xmm3, (%rax,%ymm2,4), %xmm1
	vpgatherqq %xmm3, (%rax,%xmm2,8), %xmm1
	vgatherdps 0x40(%rax,%zmm2,4), %zmm1{%k1}
	vpgatherqd (%rax,%zmm18,4), %ymm1{%k1}
	vpscatterdd %zmm1, (%rax,%zmm2,4){%k1}
	vscatterqpd %zmm1, 0x8(%rax,%zmm2,8){%k2}
	kmovq	%k1, %k2
	kmovb	(%rax), %k1
	kmovd	%k1, (%rax)
	kmovq	%rax, %k1
	kmovd	%k1, %eax
	kandq	%k1, %k2, %k3
	kxorb	%k1, %k2, %k3
	knotd	%k1, %k2
	ktestw	%k1, %k2
	kaddw	%k1, %k2, %k3
	vcvtsi2ss %eax, {rn-sae}, %xmm1, %xmm2
	vcvttss2si {sae}, %xmm0, %eax
	vucomiss {sae}, %xmm1, %xmm2
	vcomisd	%xmm17, %xmm2
	vshufps	$0x1b, %zmm1, %zmm2, %zmm3
	vpshufd	$0x4e, (%rax){1to16}, %zmm1
	vpsrlq	$0x3, %zmm2, %zmm3
	vpslldq	$0x8, %zmm1, %zmm2
	vpsraq	%xmm1, %zmm2, %zmm3
	vpsrld	%xmm1, %zmm2, %zmm3
	vcvtdq2pd %ymm1, %zmm2
	vcvttpd2dq %zmm1, %ymm2
	vmovntdq %zmm0, (%rax)
	vpaddb	%zmm1, %zmm2, %zmm3
	vpmaddwd %zmm1, %zmm2, %zmm3{%k1}
	vpunpckldq %zmm1, %zmm2, %zmm3
	vpunpcklqdq %zmm1, %zmm2, %zmm3
	vmovd	%eax, %xmm17
	vmovq	%rax, %xmm17
	vmovq	%xmm17, %rax
	vpshufb	%zmm1, %zmm2, %zmm3
	vpabsq	%zmm1, %zmm2
	vpermq	%zmm1, %zmm2, %zmm3
	vpermps	%zmm1, %zmm2, %zmm3
	vpminsq	%zmm1, %zmm2, %zmm3
	vpmaxud	(%rax){1to16}, %zmm2, %zmm3
	vpblendmq %zmm1, %zmm2, %zmm3{%k1}
	vblendmps %zmm1, %zmm2, %zmm3{%k1}
	vpermi2d %zmm1, %zmm2, %zmm3
	vpermt2pd %zmm1, %zmm2, %zmm3
	vrcp14ps %zmm1, %zmm2
	vrsqrt14pd %zmm1, %zmm2
	vpsravq	%zmm1, %zmm2, %zmm3
	vpsllvd	%zmm1, %zmm2, %zmm3
	vpmovzxbd %xmm1, %zmm2
	vpmovsxdq (%rax), %zmm2
	vbroadcastf32x4 (%rax), %zmm1
	vbroadcasti64x4 0x20(%rax), %zmm1
	vpbroadcastb %eax, %zmm1
	vpbroadcastw %xmm1, %zmm2
	vpermq	$0x4e, %zmm1, %zmm2
	valignd	$0x3, %zmm1, %zmm2, %zmm3
	vrndscaleps $0x1, %zmm1, %zmm2
	vinsertf32x4 $0x1, %xmm1, %zmm2, %zmm3
	vextracti64x4 $0x1, %zmm1, %ymm2
	vinserti64x4 $0x1, 0x20(%rax), %zmm2, %zmm3
	vextractf32x4 $0x3, %zmm1, 0x10(%rax)
	vshufi64x2 $0x4e, %zmm1, %zmm2, %zmm3
	vpternlogd $0xff, %zmm1, %zmm2, %zmm3
	vpternlogq $0x96, (%rax){1to8}, %zmm2, %zmm3
	vpcmpub	$1, %zmm1, %zmm2, %k1
	vpcmpw	$4, %zmm1, %zmm2, %k1{%k2}
	vpclmulqdq $0x10, %zmm1, %zmm2, %zmm3
	vpalignr $0x4, %zmm1, %zmm2, %zmm3
# Rotates and immediate shifts, half-precision conversion
	vcvtph2ps %ymm1, %zmm2
	vcvtps2ph $0x1, {sae}, %zmm1, %ymm2
	vprold	$0x3, %zmm1, %zmm2
	vprorq	$0x3, (%rax), %zmm2
	vpsraq	$0x3, %zmm1, %zmm2
	vpsrad	$0x3, %zmm1, %zmm2{%k1}
	vpslld	$0x3, %zmm1, %zmm2
	vpsrld	$0x3, (%rax){1to16}, %zmm2
# Conflict detection, bit counts, scaling, dot products, permutes
	vpconflictd %zmm1, %zmm2
	vplzcntq (%rax){1to8}, %zmm2
	vpopcntd %zmm1, %zmm2
	vscalefps {rd-sae}, %zmm1, %zmm2, %zmm3
	vgetexppd %zmm1, %zmm2
	vpdpbusd %zmm1, %zmm2, %zmm3
	vpdpwssds (%rax), %zmm2, %zmm3
	vpermw	%zmm1, %zmm2, %zmm3
	vpermb	%zmm1, %zmm2, %zmm3
	vpermi2w %zmm1, %zmm2, %zmm3
	vpermt2b %zmm1, %zmm2, %zmm3
# Narrowing moves, mask-register compares and tests
	vpmovdb	%zmm1, %xmm2
	vpmovqd	%zmm1, %ymm2{%k1}
	vpmovwb	%zmm1, 0x20(%rax)
	vpmovsdw %zmm1, %ymm2
	vpmovusqw %zmm1, %xmm2
	vpmovsqd %ymm1, (%rax)
	vpmovusdb %zmm1, 0x10(%rax){%k1}
	vpcmpeqb %zmm1, %zmm2, %k1
	vpcmpeqd (%rax){1to16}, %zmm2, %k1{%k2}
	vpcmpgtq %zmm1, %zmm2, %k3
	vpcmpeqq %zmm1, %zmm2, %k3
	vptestmd %zmm1, %zmm2, %k1
	vptestnmq %zmm1, %zmm2, %k1
	vptestmb %zmm1, %zmm2, %k1
# Scalar and element forms with compressed displacements
	vcvtsi2ssl 0x8(%rax), %xmm18, %xmm1
	vcvtsi2sdq 0x10(%rax), %xmm18, %xmm1
	vpextrb	$0x1, %xmm17, 0x3(%rax)
	vpextrd	$0x2, %xmm17, 0x8(%rax)
	vpextrq	$0x1, %xmm17, %rax
	vextractps $0x3, %xmm17, 0x4(%rax)
	vpinsrb	$0x1, %eax, %xmm17, %xmm18
	vpinsrq	$0x1, 0x8(%rax), %xmm17, %xmm18
	vinsertps $0x10, 0x4(%rax), %xmm17, %xmm18
	vpextrw	$0x2, %xmm17, %eax
