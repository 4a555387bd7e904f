	.text
	.code64
# EVEX forms without VEX counterparts, and the smaller AVX-512 extensions
	vexpandps	%zmm1, %zmm2{%k1}
	vexpandps	0x8(%rax), %zmm2{%k1}{z}
	vexpandpd	0x10(%rax), %ymm2
	vpexpandd	-0x4(%rax), %xmm18
	vpexpandq	%zmm17, %zmm2
	vcompressps	%zmm2, 0x8(%rax){%k1}
	vcompresspd	%zmm2, %zmm3
	vpcompressd	%ymm2, 0x40(%rax)
	vpcompressq	%zmm2, 0x80(%rax){%k2}
	vpexpandb	0x3(%rax), %zmm1
	vpexpandw	0x6(%rax), %zmm1{%k1}
	vpcompressb	%zmm1, 0x5(%rax)
	vpcompressw	%xmm1, %xmm2
	vfixupimmps	$0x5, %zmm1, %zmm2, %zmm3
	vfixupimmpd	$0x5, {sae}, %zmm1, %zmm2, %zmm3
	vfixupimmss	$0x5, 0x4(%rax), %xmm2, %xmm3
	vfixupimmsd	$0x5, {sae}, %xmm1, %xmm2, %xmm3{%k1}
	vgetmantps	$0x2, (%rax){1to16}, %zmm3
	vgetmantpd	$0x2, {sae}, %zmm1, %zmm3
	vgetmantss	$0x2, %xmm1, %xmm2, %xmm3
	vgetmantsd	$0x2, 0x8(%rax), %xmm2, %xmm3
	vrangeps	$0x1, %zmm1, %zmm2, %zmm3
	vrangepd	$0x1, 0x40(%rax), %zmm2, %zmm3
	vrangess	$0x1, {sae}, %xmm1, %xmm2, %xmm3
	vrangesd	$0x1, %xmm1, %xmm2, %xmm3
	vreduceps	$0x3, %ymm1, %ymm3
	vreducepd	$0x3, (%rax){1to8}, %zmm3
	vreducess	$0x3, %xmm1, %xmm2, %xmm3
	vreducesd	$0x3, {sae}, %xmm1, %xmm2, %xmm3
	vfpclassps	$0x4, %zmm1, %k2
	vfpclasspd	$0x4, %xmm1, %k2{%k1}
	vfpclasspsx	$0x4, (%rax), %k2
	vfpclasspdy	$0x4, (%rax), %k2
	vfpclassss	$0x4, %xmm1, %k2
	vfpclasssd	$0x4, 0x8(%rax), %k2
	vdbpsadbw	$0x9, %zmm1, %zmm2, %zmm3
	vpmovm2b	%k1, %zmm2
	vpmovm2w	%k1, %ymm2
	vpmovm2d	%k1, %xmm2
	vpmovm2q	%k3, %zmm22
	vpmovb2m	%zmm2, %k1
	vpmovw2m	%zmm2, %k1
	vpmovd2m	%ymm20, %k1
	vpmovq2m	%xmm2, %k7
	vpmovsxbq	%xmm1, %zmm2
	vpmovsxbq	0x8(%rax), %zmm2
	vpmovzxbq	0x4(%rax), %ymm2
	vpmovzxbq	0x2(%rax), %xmm2{%k1}
	vpmovqb	%zmm1, %xmm2
	vpmovsqb	%zmm1, 0x8(%rax)
	vpmovusqb	%ymm1, %xmm2
	vmovlps	0x8(%rax), %xmm2, %xmm19
	vmovhlps	%xmm1, %xmm2, %xmm19
	vmovlps	%xmm19, 0x8(%rax)
	vmovhps	0x8(%rax), %xmm18, %xmm3
	vmovlhps	%xmm17, %xmm2, %xmm3
	vmovhps	%xmm17, (%rax)
	vmovlpd	0x8(%rax), %xmm17, %xmm3
	vmovhpd	%xmm17, 0x8(%rax)
	vmovddup	0x8(%rax), %xmm17
	vmovddup	0x40(%rax), %zmm17
	vmovddup	%ymm1, %ymm17{%k1}
	vmovsldup	%zmm1, %zmm17
	vmovshdup	0x40(%rax), %zmm17
	vpsrlq	$0x3, (%rax), %zmm1
	vpsllq	$0x3, (%rax){1to8}, %zmm1
	vpsrlq	$0x3, %zmm2, %zmm1
	vpsrldq	$0x3, %zmm2, %zmm1
	vcvttps2udq	%zmm1, %zmm2
	vcvttpd2udq	{sae}, %zmm1, %ymm2
	vcvtps2udq	{rn-sae}, %zmm1, %zmm2
	vcvtpd2udqx	(%rax), %xmm2
	vcvtpd2udqy	(%rax){1to4}, %xmm2
	vcvttss2usi	%xmm1, %eax
	vcvttsd2usi	%xmm1, %rax
	vcvtss2usi	{rd-sae}, %xmm1, %eax
	vcvtsd2usi	(%rax), %r8
	vcvttps2uqq	%ymm1, %zmm2
	vcvtpd2uqq	%zmm1, %zmm2
	vcvttpd2qq	{sae}, %zmm1, %zmm2
	vcvtps2qq	(%rax){1to8}, %zmm2
	vcvtudq2pd	%ymm1, %zmm2
	vcvtuqq2pd	{ru-sae}, %zmm1, %zmm2
	vcvtudq2ps	%zmm1, %zmm2
	vcvtuqq2ps	%zmm1, %ymm2
	vcvtqq2ps	%zmm1, %ymm2
	vcvtqq2pd	%zmm1, %zmm2
	vcvtusi2ss	%eax, %xmm1, %xmm2
	vcvtusi2sd	%rax, %xmm1, %xmm2
	vcvtusi2ss	%eax, {rz-sae}, %xmm1, %xmm2
	vgetexpss	{sae}, %xmm1, %xmm2, %xmm3
	vgetexpsd	0x8(%rax), %xmm2, %xmm3
	vrcp14ss	%xmm1, %xmm2, %xmm3
	vrsqrt14sd	%xmm1, %xmm2, %xmm3
	vrndscaless	$0x1, {sae}, %xmm1, %xmm2, %xmm3
	vrndscalesd	$0x1, %xmm1, %xmm2, %xmm3
	vrndscaleps	$0x1, {sae}, %zmm1, %zmm2
	vpsrlvw	%zmm1, %zmm2, %zmm3
	vpsravw	%zmm1, %zmm2, %zmm3
	vpsllvw	%zmm1, %zmm2, %zmm3
	vprorvd	%zmm1, %zmm2, %zmm3
	vprolvq	%zmm1, %zmm2, %zmm3
	vpblendmb	%zmm1, %zmm2, %zmm3
	vpblendmw	%zmm1, %zmm2, %zmm3
	vpmuldq	%zmm1, %zmm2, %zmm3
	vpackusdw	%zmm1, %zmm2, %zmm3
	vpermilps	%zmm1, %zmm2, %zmm3
	vpermilpd	%zmm1, %zmm2, %zmm3
	vpermilpd	$0x1, %zmm1, %zmm3
	vmovntdqa	(%rax), %zmm3
	vpbroadcastmb2q	%k1, %zmm3
	vpbroadcastmw2d	%k1, %zmm3
	vpinsrw	$0x1, %eax, %xmm17, %xmm18
	vpextrw	$0x1, %xmm17, (%rax)
	vcvtph2ps	{sae}, %ymm1, %zmm2
	vcvtps2ph	$0x1, {sae}, %zmm1, %ymm2
	vaesenc	%zmm1, %zmm2, %zmm3
	vaesdeclast	(%rax), %zmm2, %zmm3
	vscalefss	{rn-sae}, %xmm1, %xmm2, %xmm3
	vscalefsd	0x8(%rax), %xmm2, %xmm3
	vbroadcastf32x2	%xmm1, %zmm2
	vbroadcastf32x2	0x8(%rax), %ymm2
	vbroadcasti32x2	%xmm1, %zmm2
	vbroadcastsd	%xmm1, %zmm2
	vpbroadcastq	0x8(%rax), %zmm2
	vucomiss	{sae}, %xmm1, %xmm2
	vcomisd	%xmm17, %xmm2
# IFMA, VBMI, VBMI2, BITALG, GFNI, BF16
	vpmadd52luq	%zmm1, %zmm2, %zmm3
	vpmadd52huq	(%rax){1to8}, %zmm2, %zmm3
	vpmultishiftqb	%zmm1, %zmm2, %zmm3
	vpshldw	$0x7, %zmm1, %zmm2, %zmm3
	vpshldd	$0x7, %zmm1, %zmm2, %zmm3
	vpshrdq	$0x7, %zmm1, %zmm2, %zmm3
	vpshrdw	$0x7, %xmm1, %xmm2, %xmm3
	vpshldvw	%zmm1, %zmm2, %zmm3
	vpshldvq	%zmm1, %zmm2, %zmm3
	vpshrdvw	%zmm1, %zmm2, %zmm3
	vpshrdvd	%zmm1, %zmm2, %zmm3
	vpopcntb	%zmm1, %zmm2
	vpopcntw	(%rax), %zmm2
	vpshufbitqmb	%zmm1, %zmm2, %k3
	vgf2p8mulb	%zmm1, %zmm2, %zmm3
	vgf2p8affineqb	$0x1, %zmm1, %zmm2, %zmm3
	vgf2p8affineinvqb	$0x1, (%rax){1to8}, %zmm2, %zmm3
	vcvtne2ps2bf16	%zmm1, %zmm2, %zmm3
	vcvtneps2bf16	%zmm1, %ymm2
	vcvtneps2bf16x	(%rax), %xmm2
	vdpbf16ps	%zmm1, %zmm2, %zmm3
# Exponential and reciprocal approximations, gather and scatter prefetches
	vexp2ps	%zmm1, %zmm2
	vexp2pd	{sae}, %zmm1, %zmm2
	vrcp28ps	(%rax), %zmm2
	vrcp28sd	%xmm1, %xmm2, %xmm3
	vrsqrt28pd	%zmm1, %zmm2{%k1}
	vrsqrt28ss	{sae}, %xmm1, %xmm2, %xmm3
	vgatherpf0dps	(%rax,%zmm1,4){%k1}
	vgatherpf1dpd	0x200(%rax,%ymm1,8){%k1}
	vscatterpf0qps	(%rax,%zmm17,4){%k2}
	vscatterpf1qpd	-0x8(%rax,%zmm1,8){%k3}
