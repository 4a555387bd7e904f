	.text
	.code32
# GFNI in legacy and VEX form, VEX IFMA (as bytes), lightweight profiling,
# the immediate bit-field extract, and VEX rows shared with EVEX
	gf2p8mulb	%xmm1, %xmm2
	gf2p8affineqb	$0x1, (%eax), %xmm2
	vgf2p8mulb	%ymm1, %ymm2, %ymm3
	vgf2p8affineqb	$0x1, %xmm1, %xmm2, %xmm3
	vgf2p8affineinvqb	$0x1, (%eax), %ymm2, %ymm3
	.byte 0xc4, 0xe2, 0xed, 0xb4, 0xd9	# vpmadd52luq %ymm1, %ymm2, %ymm3
	.byte 0xc4, 0xe2, 0xe9, 0xb5, 0x18	# vpmadd52huq (%eax), %xmm2, %xmm3
	llwpcb	%eax
	lwpins	$0x12345678, %ecx, %edx
	bextr	$0x404, %ecx, %edx
	vpextrb	$0x1, %xmm1, %eax
	vpextrw	$0x1, %xmm1, (%eax)
	vpinsrw	$0x1, %eax, %xmm1, %xmm2
	vpextrw	$0x1, %xmm1, %eax
	vmovd	%eax, %xmm1
	vmovq	%xmm1, (%eax)
	vpermq	$0x1b, %ymm1, %ymm2
	vpermilpd	$0x1, %ymm1, %ymm2
	vpermilpd	%ymm1, %ymm2, %ymm3
	vcvtph2ps	%xmm1, %ymm2
	vcvtps2ph	$0x1, %ymm1, (%eax)
	vfmadd132ps	%ymm1, %ymm2, %ymm3
	vcvtsi2ss	%eax, %xmm1, %xmm2
	vcvttss2si	%xmm1, %eax
	vbroadcastsd	%xmm1, %ymm2
	vpbroadcastq	(%eax), %xmm2
