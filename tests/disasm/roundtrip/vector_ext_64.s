	.text
	.code64
# GFNI in legacy and VEX form, VEX IFMA (as bytes), lightweight profiling,
# the immediate bit-field extract, and VEX rows shared with EVEX
	gf2p8mulb	%xmm1, %xmm2
	gf2p8affineqb	$0x1, (%rax), %xmm2
	gf2p8affineinvqb	$0x1, %xmm9, %xmm2
	vgf2p8mulb	%ymm1, %ymm2, %ymm3
	vgf2p8affineqb	$0x1, %xmm1, %xmm2, %xmm3
	vgf2p8affineinvqb	$0x1, (%rax), %ymm2, %ymm3
	.byte 0xc4, 0xe2, 0xed, 0xb4, 0xd9	# vpmadd52luq %ymm1, %ymm2, %ymm3
	.byte 0xc4, 0xe2, 0xe9, 0xb5, 0x18	# vpmadd52huq (%rax), %xmm2, %xmm3
	llwpcb	%eax
	llwpcb	%r9
	slwpcb	%rcx
	lwpins	$0x12345678, %ecx, %edx
	lwpins	$0x1, (%rax), %r10
	lwpval	$0x10, %r11d, %eax
	bextr	$0x404, %ecx, %edx
	bextr	$0x404, (%rax), %rdx
	vpextrb	$0x1, %xmm1, %eax
	vpextrw	$0x1, %xmm1, (%rax)
	vpinsrw	$0x1, %eax, %xmm1, %xmm2
	vpextrw	$0x1, %xmm1, %eax
	vmovd	%eax, %xmm1
	vmovq	%xmm1, (%rax)
	vpermq	$0x1b, %ymm1, %ymm2
	vpermilpd	$0x1, %ymm1, %ymm2
	vpermilpd	%ymm1, %ymm2, %ymm3
	vcvtph2ps	%xmm1, %ymm2
	vcvtps2ph	$0x1, %ymm1, (%rax)
	vfmadd132ps	%ymm1, %ymm2, %ymm3
	vcvtsi2ss	%eax, %xmm1, %xmm2
	vcvttss2si	%xmm1, %eax
	vcvtsd2si	%xmm1, %rax
	vbroadcastsd	%xmm1, %ymm2
	vpbroadcastq	(%rax), %xmm2
