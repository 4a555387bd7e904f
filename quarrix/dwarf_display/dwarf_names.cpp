// Code-to-name tables of the DWARF displays: the names of the DWARF 4
// standard and the vendor and legacy codes the displays know.
#include <cstdio>
#include <iterator>

#include "quarrix/dwarf_display/dwarf_internal.h"

namespace {

// Turns numeric DWARF codes into their names, using constant tables of code and name pairs. Tags,
// attributes and forms have widely scattered codes, so find_name searches their tables by halving;
// operations, encodings and call frame opcodes fit in a small range and are copied at compile time
// into arrays indexed by code. The dwarf_name_of_ functions return null for a code without a name.
// dwarf_tag_name, dwarf_at_name and dwarf_form_name build on three of them and give printable text
// instead, for unknown codes from a buffer that the next unknown code of that kind overwrites.
struct dwarf_code_name {
  std::uint32_t code;
  const char *name;
};

// New rows must go in at their place in the code order, because find_name drops half of the rows
// at each step and could miss a misplaced one. Gaps are fine: 0x3e has no row and comes back as
// null. Code 0 does have a row, so dwarf_tag_name needs no special case for it.
constexpr dwarf_code_name tag_names[] = {
    {0x0, "DW_TAG_padding"}, {0x1, "DW_TAG_array_type"}, {0x2, "DW_TAG_class_type"},
    {0x3, "DW_TAG_entry_point"}, {0x4, "DW_TAG_enumeration_type"}, {0x5, "DW_TAG_formal_parameter"},
    {0x8, "DW_TAG_imported_declaration"}, {0xa, "DW_TAG_label"}, {0xb, "DW_TAG_lexical_block"},
    {0xd, "DW_TAG_member"}, {0xf, "DW_TAG_pointer_type"}, {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"}, {0x12, "DW_TAG_string_type"}, {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"}, {0x16, "DW_TAG_typedef"}, {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"}, {0x19, "DW_TAG_variant"}, {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"}, {0x1c, "DW_TAG_inheritance"}, {0x1d, "DW_TAG_inlined_subroutine"},
    {0x1e, "DW_TAG_module"}, {0x1f, "DW_TAG_ptr_to_member_type"}, {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"}, {0x22, "DW_TAG_with_stmt"}, {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"}, {0x25, "DW_TAG_catch_block"}, {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"}, {0x28, "DW_TAG_enumerator"}, {0x29, "DW_TAG_file_type"},
    {0x2a, "DW_TAG_friend"}, {0x2b, "DW_TAG_namelist"}, {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"}, {0x2e, "DW_TAG_subprogram"}, {0x2f, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"}, {0x31, "DW_TAG_thrown_type"}, {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"}, {0x34, "DW_TAG_variable"}, {0x35, "DW_TAG_volatile_type"},
    {0x36, "DW_TAG_dwarf_procedure"}, {0x37, "DW_TAG_restrict_type"}, {0x38, "DW_TAG_interface_type"},
    {0x39, "DW_TAG_namespace"}, {0x3a, "DW_TAG_imported_module"}, {0x3b, "DW_TAG_unspecified_type"},
    {0x3c, "DW_TAG_partial_unit"}, {0x3d, "DW_TAG_imported_unit"}, {0x3f, "DW_TAG_condition"},
    {0x40, "DW_TAG_shared_type"}, {0x41, "DW_TAG_type_unit"}, {0x42, "DW_TAG_rvalue_reference_type"},
    {0x43, "DW_TAG_template_alias"}, {0x4081, "DW_TAG_MIPS_loop"}, {0x4090, "DW_TAG_HP_array_descriptor"},
    {0x4091, "DW_TAG_HP_Bliss_field"}, {0x4092, "DW_TAG_HP_Bliss_field_set"}, {0x4101, "DW_TAG_format_label"},
    {0x4102, "DW_TAG_function_template"}, {0x4103, "DW_TAG_class_template"}, {0x4104, "DW_TAG_WOX_BINCL"},
    {0x4105, "DW_TAG_WOX_EINCL"}, {0x4106, "DW_TAG_WOX_template_template_param"},
    {0x4107, "DW_TAG_WOX_template_parameter_pack"}, {0x4108, "DW_TAG_WOX_formal_parameter_pack"},
    {0x4109, "DW_TAG_WOX_call_site"}, {0x410a, "DW_TAG_WOX_call_site_parameter"},
    {0x8765, "DW_TAG_upc_shared_type"}, {0x8766, "DW_TAG_upc_strict_type"},
    {0x8767, "DW_TAG_upc_relaxed_type"}, {0xa000, "DW_TAG_PGI_kanji_type"},
    {0xa020, "DW_TAG_PGI_interface_block"},
};

// Searched by halving too, so the ascending order matters across the jump from the standard codes
// (up to 0x6e) to the vendor ones (from 0x2000). Code 0 has no row, and 0x2001 has just one of its
// two names here; dwarf_at_name deals with both before it comes to this table.
constexpr dwarf_code_name attribute_names[] = {
    {0x1, "DW_AT_sibling"}, {0x2, "DW_AT_location"}, {0x3, "DW_AT_name"}, {0x9, "DW_AT_ordering"},
    {0xa, "DW_AT_subscr_data"}, {0xb, "DW_AT_byte_size"}, {0xc, "DW_AT_bit_offset"}, {0xd, "DW_AT_bit_size"},
    {0xf, "DW_AT_element_list"}, {0x10, "DW_AT_stmt_list"}, {0x11, "DW_AT_low_pc"}, {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"}, {0x14, "DW_AT_member"}, {0x15, "DW_AT_discr"}, {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"}, {0x18, "DW_AT_import"}, {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"}, {0x1b, "DW_AT_comp_dir"}, {0x1c, "DW_AT_const_value"},
    {0x1d, "DW_AT_containing_type"}, {0x1e, "DW_AT_default_value"}, {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"}, {0x22, "DW_AT_lower_bound"}, {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"}, {0x2a, "DW_AT_return_addr"}, {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_bit_stride"}, {0x2f, "DW_AT_upper_bound"}, {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"}, {0x33, "DW_AT_address_class"}, {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"}, {0x36, "DW_AT_calling_convention"}, {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"}, {0x39, "DW_AT_decl_column"}, {0x3a, "DW_AT_decl_file"},
    {0x3b, "DW_AT_decl_line"}, {0x3c, "DW_AT_declaration"}, {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"}, {0x3f, "DW_AT_external"}, {0x40, "DW_AT_frame_base"}, {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"}, {0x43, "DW_AT_macro_info"}, {0x44, "DW_AT_namelist_items"},
    {0x45, "DW_AT_priority"}, {0x46, "DW_AT_segment"}, {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"}, {0x49, "DW_AT_type"}, {0x4a, "DW_AT_use_location"},
    {0x4b, "DW_AT_variable_parameter"}, {0x4c, "DW_AT_virtuality"}, {0x4d, "DW_AT_vtable_elem_location"},
    {0x4e, "DW_AT_allocated"}, {0x4f, "DW_AT_associated"}, {0x50, "DW_AT_data_location"},
    {0x51, "DW_AT_byte_stride"}, {0x52, "DW_AT_entry_pc"}, {0x53, "DW_AT_use_UTF8"},
    {0x54, "DW_AT_extension"}, {0x55, "DW_AT_ranges"}, {0x56, "DW_AT_trampoline"},
    {0x57, "DW_AT_call_column"}, {0x58, "DW_AT_call_file"}, {0x59, "DW_AT_call_line"},
    {0x5a, "DW_AT_description"}, {0x5b, "DW_AT_binary_scale"}, {0x5c, "DW_AT_decimal_scale"},
    {0x5d, "DW_AT_small"}, {0x5e, "DW_AT_decimal_sign"}, {0x5f, "DW_AT_digit_count"},
    {0x60, "DW_AT_picture_string"}, {0x61, "DW_AT_mutable"}, {0x62, "DW_AT_threads_scaled"},
    {0x63, "DW_AT_explicit"}, {0x64, "DW_AT_object_pointer"}, {0x65, "DW_AT_endianity"},
    {0x66, "DW_AT_elemental"}, {0x67, "DW_AT_pure"}, {0x68, "DW_AT_recursive"}, {0x69, "DW_AT_signature"},
    {0x6a, "DW_AT_main_subprogram"}, {0x6b, "DW_AT_data_bit_offset"}, {0x6c, "DW_AT_const_expr"},
    {0x6d, "DW_AT_enum_class"}, {0x6e, "DW_AT_linkage_name"}, {0x2000, "DW_AT_HP_block_index"},
    {0x2001, "DW_AT_MIPS_fde"}, {0x2002, "DW_AT_MIPS_loop_begin"}, {0x2003, "DW_AT_MIPS_tail_loop_begin"},
    {0x2004, "DW_AT_MIPS_epilog_begin"}, {0x2005, "DW_AT_MIPS_loop_unroll_factor"},
    {0x2006, "DW_AT_MIPS_software_pipeline_depth"}, {0x2007, "DW_AT_MIPS_linkage_name"},
    {0x2008, "DW_AT_MIPS_stride"}, {0x2009, "DW_AT_MIPS_abstract_name"}, {0x200a, "DW_AT_MIPS_clone_origin"},
    {0x200b, "DW_AT_MIPS_has_inlines"}, {0x2010, "DW_AT_HP_actuals_stmt_list"},
    {0x2011, "DW_AT_HP_proc_per_section"}, {0x2012, "DW_AT_HP_raw_data_ptr"},
    {0x2013, "DW_AT_HP_pass_by_reference"}, {0x2014, "DW_AT_HP_opt_level"},
    {0x2015, "DW_AT_HP_prof_version_id"}, {0x2016, "DW_AT_HP_opt_flags"},
    {0x2017, "DW_AT_HP_cold_region_low_pc"}, {0x2018, "DW_AT_HP_cold_region_high_pc"},
    {0x2019, "DW_AT_HP_all_variables_modifiable"}, {0x201a, "DW_AT_HP_linkage_name"},
    {0x201b, "DW_AT_HP_prof_flags"}, {0x201f, "DW_AT_HP_unit_name"}, {0x2020, "DW_AT_HP_unit_size"},
    {0x2021, "DW_AT_HP_widened_byte_size"}, {0x2022, "DW_AT_HP_definition_points"},
    {0x2023, "DW_AT_HP_default_location"}, {0x2029, "DW_AT_HP_is_result_param"}, {0x2101, "DW_AT_sf_names"},
    {0x2102, "DW_AT_src_info"}, {0x2103, "DW_AT_mac_info"}, {0x2104, "DW_AT_src_coords"},
    {0x2105, "DW_AT_body_begin"}, {0x2106, "DW_AT_body_end"}, {0x2107, "DW_AT_WOX_vector"},
    {0x2108, "DW_AT_WOX_guarded_by"}, {0x2109, "DW_AT_WOX_pt_guarded_by"}, {0x210a, "DW_AT_WOX_guarded"},
    {0x210b, "DW_AT_WOX_pt_guarded"}, {0x210c, "DW_AT_WOX_locks_excluded"},
    {0x210d, "DW_AT_WOX_exclusive_locks_required"}, {0x210e, "DW_AT_WOX_shared_locks_required"},
    {0x210f, "DW_AT_WOX_odr_signature"}, {0x2110, "DW_AT_WOX_template_name"},
    {0x2111, "DW_AT_WOX_call_site_value"}, {0x2112, "DW_AT_WOX_call_site_data_value"},
    {0x2113, "DW_AT_WOX_call_site_target"}, {0x2114, "DW_AT_WOX_call_site_target_clobbered"},
    {0x2115, "DW_AT_WOX_tail_call"}, {0x2116, "DW_AT_WOX_all_tail_call_sites"},
    {0x2117, "DW_AT_WOX_all_call_sites"}, {0x2118, "DW_AT_WOX_all_source_call_sites"},
    {0x2119, "DW_AT_WOX_macros"}, {0x2130, "DW_AT_WOX_dwo_name"}, {0x2131, "DW_AT_WOX_dwo_id"},
    {0x2132, "DW_AT_WOX_ranges_base"}, {0x2133, "DW_AT_WOX_addr_base"}, {0x2134, "DW_AT_WOX_pubnames"},
    {0x2135, "DW_AT_WOX_pubtypes"}, {0x2136, "DW_AT_WOX_discriminator"},
    {0x2201, "DW_AT_VMS_rtnbeg_pd_address"}, {0x2301, "DW_AT_use_QADA_descriptive_type"},
    {0x2302, "DW_AT_QADA_descriptive_type"}, {0x3210, "DW_AT_upc_threads_scaled"},
    {0x3a00, "DW_AT_PGI_lbase"}, {0x3a01, "DW_AT_PGI_soffset"}, {0x3a02, "DW_AT_PGI_lstride"},
};

// Has 29 rows but reaches up to 0x1f21, so an array indexed by code would need 7970 slots, nearly
// all null. Code 2 has no row. The macro display also draws on these names, through
// dwarf_form_name, for its opcode arguments.
constexpr dwarf_code_name form_names[] = {
    {0x1, "DW_FORM_addr"}, {0x3, "DW_FORM_block2"}, {0x4, "DW_FORM_block4"}, {0x5, "DW_FORM_data2"},
    {0x6, "DW_FORM_data4"}, {0x7, "DW_FORM_data8"}, {0x8, "DW_FORM_string"}, {0x9, "DW_FORM_block"},
    {0xa, "DW_FORM_block1"}, {0xb, "DW_FORM_data1"}, {0xc, "DW_FORM_flag"}, {0xd, "DW_FORM_sdata"},
    {0xe, "DW_FORM_strp"}, {0xf, "DW_FORM_udata"}, {0x10, "DW_FORM_ref_addr"}, {0x11, "DW_FORM_ref1"},
    {0x12, "DW_FORM_ref2"}, {0x13, "DW_FORM_ref4"}, {0x14, "DW_FORM_ref8"}, {0x15, "DW_FORM_ref_udata"},
    {0x16, "DW_FORM_indirect"}, {0x17, "DW_FORM_sec_offset"}, {0x18, "DW_FORM_exprloc"},
    {0x19, "DW_FORM_flag_present"}, {0x20, "DW_FORM_ref_sig8"}, {0x1f01, "DW_FORM_WOX_addr_index"},
    {0x1f02, "DW_FORM_WOX_str_index"}, {0x1f20, "DW_FORM_WOX_ref_alt"}, {0x1f21, "DW_FORM_WOX_strp_alt"},
};

// This table only feeds op_table, so its order has no effect on lookups, but its codes must lie
// between op_bias (0x3) and last_op (0xfc). Codes in between without a row, such as 0x4, 0x5 and
// 0x7, end as null slots.
constexpr dwarf_code_name op_names[] = {
    {0x3, "DW_OP_addr"}, {0x6, "DW_OP_deref"}, {0x8, "DW_OP_const1u"}, {0x9, "DW_OP_const1s"},
    {0xa, "DW_OP_const2u"}, {0xb, "DW_OP_const2s"}, {0xc, "DW_OP_const4u"}, {0xd, "DW_OP_const4s"},
    {0xe, "DW_OP_const8u"}, {0xf, "DW_OP_const8s"}, {0x10, "DW_OP_constu"}, {0x11, "DW_OP_consts"},
    {0x12, "DW_OP_dup"}, {0x13, "DW_OP_drop"}, {0x14, "DW_OP_over"}, {0x15, "DW_OP_pick"},
    {0x16, "DW_OP_swap"}, {0x17, "DW_OP_rot"}, {0x18, "DW_OP_xderef"}, {0x19, "DW_OP_abs"},
    {0x1a, "DW_OP_and"}, {0x1b, "DW_OP_div"}, {0x1c, "DW_OP_minus"}, {0x1d, "DW_OP_mod"}, {0x1e, "DW_OP_mul"},
    {0x1f, "DW_OP_neg"}, {0x20, "DW_OP_not"}, {0x21, "DW_OP_or"}, {0x22, "DW_OP_plus"},
    {0x23, "DW_OP_plus_uconst"}, {0x24, "DW_OP_shl"}, {0x25, "DW_OP_shr"}, {0x26, "DW_OP_shra"},
    {0x27, "DW_OP_xor"}, {0x28, "DW_OP_bra"}, {0x29, "DW_OP_eq"}, {0x2a, "DW_OP_ge"}, {0x2b, "DW_OP_gt"},
    {0x2c, "DW_OP_le"}, {0x2d, "DW_OP_lt"}, {0x2e, "DW_OP_ne"}, {0x2f, "DW_OP_skip"}, {0x30, "DW_OP_lit0"},
    {0x31, "DW_OP_lit1"}, {0x32, "DW_OP_lit2"}, {0x33, "DW_OP_lit3"}, {0x34, "DW_OP_lit4"},
    {0x35, "DW_OP_lit5"}, {0x36, "DW_OP_lit6"}, {0x37, "DW_OP_lit7"}, {0x38, "DW_OP_lit8"},
    {0x39, "DW_OP_lit9"}, {0x3a, "DW_OP_lit10"}, {0x3b, "DW_OP_lit11"}, {0x3c, "DW_OP_lit12"},
    {0x3d, "DW_OP_lit13"}, {0x3e, "DW_OP_lit14"}, {0x3f, "DW_OP_lit15"}, {0x40, "DW_OP_lit16"},
    {0x41, "DW_OP_lit17"}, {0x42, "DW_OP_lit18"}, {0x43, "DW_OP_lit19"}, {0x44, "DW_OP_lit20"},
    {0x45, "DW_OP_lit21"}, {0x46, "DW_OP_lit22"}, {0x47, "DW_OP_lit23"}, {0x48, "DW_OP_lit24"},
    {0x49, "DW_OP_lit25"}, {0x4a, "DW_OP_lit26"}, {0x4b, "DW_OP_lit27"}, {0x4c, "DW_OP_lit28"},
    {0x4d, "DW_OP_lit29"}, {0x4e, "DW_OP_lit30"}, {0x4f, "DW_OP_lit31"}, {0x50, "DW_OP_reg0"},
    {0x51, "DW_OP_reg1"}, {0x52, "DW_OP_reg2"}, {0x53, "DW_OP_reg3"}, {0x54, "DW_OP_reg4"},
    {0x55, "DW_OP_reg5"}, {0x56, "DW_OP_reg6"}, {0x57, "DW_OP_reg7"}, {0x58, "DW_OP_reg8"},
    {0x59, "DW_OP_reg9"}, {0x5a, "DW_OP_reg10"}, {0x5b, "DW_OP_reg11"}, {0x5c, "DW_OP_reg12"},
    {0x5d, "DW_OP_reg13"}, {0x5e, "DW_OP_reg14"}, {0x5f, "DW_OP_reg15"}, {0x60, "DW_OP_reg16"},
    {0x61, "DW_OP_reg17"}, {0x62, "DW_OP_reg18"}, {0x63, "DW_OP_reg19"}, {0x64, "DW_OP_reg20"},
    {0x65, "DW_OP_reg21"}, {0x66, "DW_OP_reg22"}, {0x67, "DW_OP_reg23"}, {0x68, "DW_OP_reg24"},
    {0x69, "DW_OP_reg25"}, {0x6a, "DW_OP_reg26"}, {0x6b, "DW_OP_reg27"}, {0x6c, "DW_OP_reg28"},
    {0x6d, "DW_OP_reg29"}, {0x6e, "DW_OP_reg30"}, {0x6f, "DW_OP_reg31"}, {0x70, "DW_OP_breg0"},
    {0x71, "DW_OP_breg1"}, {0x72, "DW_OP_breg2"}, {0x73, "DW_OP_breg3"}, {0x74, "DW_OP_breg4"},
    {0x75, "DW_OP_breg5"}, {0x76, "DW_OP_breg6"}, {0x77, "DW_OP_breg7"}, {0x78, "DW_OP_breg8"},
    {0x79, "DW_OP_breg9"}, {0x7a, "DW_OP_breg10"}, {0x7b, "DW_OP_breg11"}, {0x7c, "DW_OP_breg12"},
    {0x7d, "DW_OP_breg13"}, {0x7e, "DW_OP_breg14"}, {0x7f, "DW_OP_breg15"}, {0x80, "DW_OP_breg16"},
    {0x81, "DW_OP_breg17"}, {0x82, "DW_OP_breg18"}, {0x83, "DW_OP_breg19"}, {0x84, "DW_OP_breg20"},
    {0x85, "DW_OP_breg21"}, {0x86, "DW_OP_breg22"}, {0x87, "DW_OP_breg23"}, {0x88, "DW_OP_breg24"},
    {0x89, "DW_OP_breg25"}, {0x8a, "DW_OP_breg26"}, {0x8b, "DW_OP_breg27"}, {0x8c, "DW_OP_breg28"},
    {0x8d, "DW_OP_breg29"}, {0x8e, "DW_OP_breg30"}, {0x8f, "DW_OP_breg31"}, {0x90, "DW_OP_regx"},
    {0x91, "DW_OP_fbreg"}, {0x92, "DW_OP_bregx"}, {0x93, "DW_OP_piece"}, {0x94, "DW_OP_deref_size"},
    {0x95, "DW_OP_xderef_size"}, {0x96, "DW_OP_nop"}, {0x97, "DW_OP_push_object_address"},
    {0x98, "DW_OP_call2"}, {0x99, "DW_OP_call4"}, {0x9a, "DW_OP_call_ref"}, {0x9b, "DW_OP_form_tls_address"},
    {0x9c, "DW_OP_call_frame_cfa"}, {0x9d, "DW_OP_bit_piece"}, {0x9e, "DW_OP_implicit_value"},
    {0x9f, "DW_OP_stack_value"}, {0xe0, "DW_OP_WOX_push_tls_address"}, {0xe1, "DW_OP_HP_is_value"},
    {0xe2, "DW_OP_HP_fltconst4"}, {0xe3, "DW_OP_HP_fltconst8"}, {0xe4, "DW_OP_HP_mod_range"},
    {0xe5, "DW_OP_HP_unmod_range"}, {0xe6, "DW_OP_HP_tls"}, {0xf0, "DW_OP_WOX_uninit"},
    {0xf1, "DW_OP_WOX_encoded_addr"}, {0xf2, "DW_OP_WOX_implicit_pointer"}, {0xf3, "DW_OP_WOX_entry_value"},
    {0xf4, "DW_OP_WOX_const_type"}, {0xf5, "DW_OP_WOX_regval_type"}, {0xf6, "DW_OP_WOX_deref_type"},
    {0xf7, "DW_OP_WOX_convert"}, {0xf8, "DW_OP_PGI_omp_thread_num"}, {0xf9, "DW_OP_WOX_reinterpret"},
    {0xfa, "DW_OP_WOX_parameter_ref"}, {0xfb, "DW_OP_WOX_addr_index"}, {0xfc, "DW_OP_WOX_const_index"},
};

// Codes run from 0 to 0x90, the value of last_encoding. The holes, 0x11 to 0x7f and 0x87, become
// null in encoding_table and so read as unknown.
constexpr dwarf_code_name encoding_names[] = {
    {0x0, "DW_ATE_void"}, {0x1, "DW_ATE_address"}, {0x2, "DW_ATE_boolean"}, {0x3, "DW_ATE_complex_float"},
    {0x4, "DW_ATE_float"}, {0x5, "DW_ATE_signed"}, {0x6, "DW_ATE_signed_char"}, {0x7, "DW_ATE_unsigned"},
    {0x8, "DW_ATE_unsigned_char"}, {0x9, "DW_ATE_imaginary_float"}, {0xa, "DW_ATE_packed_decimal"},
    {0xb, "DW_ATE_numeric_string"}, {0xc, "DW_ATE_edited"}, {0xd, "DW_ATE_signed_fixed"},
    {0xe, "DW_ATE_unsigned_fixed"}, {0xf, "DW_ATE_decimal_float"}, {0x10, "DW_ATE_UTF"},
    {0x80, "DW_ATE_HP_float80"}, {0x81, "DW_ATE_HP_complex_float80"}, {0x82, "DW_ATE_HP_float128"},
    {0x83, "DW_ATE_HP_complex_float128"}, {0x84, "DW_ATE_HP_floathpintel"},
    {0x85, "DW_ATE_HP_imaginary_float80"}, {0x86, "DW_ATE_HP_imaginary_float128"},
    {0x88, "DW_ATE_HP_VAX_float"}, {0x89, "DW_ATE_HP_VAX_float_d"}, {0x8a, "DW_ATE_HP_packed_decimal"},
    {0x8b, "DW_ATE_HP_zoned_decimal"}, {0x8c, "DW_ATE_HP_edited"}, {0x8d, "DW_ATE_HP_signed_fixed"},
    {0x8e, "DW_ATE_HP_unsigned_fixed"}, {0x8f, "DW_ATE_HP_VAX_complex_float"},
    {0x90, "DW_ATE_HP_VAX_complex_float_d"},
};

// The last three rows are the opcodes that DWARF keeps in the top two bits of a byte, with an
// operand in the low six. They match only with those six bits cleared: 0x41 finds null, while 0x41
// & 0xc0 = 0x40 finds DW_CFA_advance_loc. A caller has to mask such bytes first.
constexpr dwarf_code_name cfa_names[] = {
    {0x0, "DW_CFA_nop"}, {0x1, "DW_CFA_set_loc"}, {0x2, "DW_CFA_advance_loc1"}, {0x3, "DW_CFA_advance_loc2"},
    {0x4, "DW_CFA_advance_loc4"}, {0x5, "DW_CFA_offset_extended"}, {0x6, "DW_CFA_restore_extended"},
    {0x7, "DW_CFA_undefined"}, {0x8, "DW_CFA_same_value"}, {0x9, "DW_CFA_register"},
    {0xa, "DW_CFA_remember_state"}, {0xb, "DW_CFA_restore_state"}, {0xc, "DW_CFA_def_cfa"},
    {0xd, "DW_CFA_def_cfa_register"}, {0xe, "DW_CFA_def_cfa_offset"}, {0xf, "DW_CFA_def_cfa_expression"},
    {0x10, "DW_CFA_expression"}, {0x11, "DW_CFA_offset_extended_sf"}, {0x12, "DW_CFA_def_cfa_sf"},
    {0x13, "DW_CFA_def_cfa_offset_sf"}, {0x14, "DW_CFA_val_offset"}, {0x15, "DW_CFA_val_offset_sf"},
    {0x16, "DW_CFA_val_expression"}, {0x1c, "DW_CFA_lo_user"}, {0x1d, "DW_CFA_MIPS_advance_loc8"},
    {0x2d, "DW_CFA_WOX_window_save"}, {0x2e, "DW_CFA_WOX_args_size"},
    {0x2f, "DW_CFA_WOX_negative_offset_extended"}, {0x3f, "DW_CFA_hi_user"}, {0x40, "DW_CFA_advance_loc"},
    {0x80, "DW_CFA_offset"}, {0xc0, "DW_CFA_restore"},
};

// The tables above are sorted by code.
template <std::size_t N>
const char *find_name(const dwarf_code_name (&table)[N], std::uint32_t code) {
  // The candidates are the rows from low up to but not including high: if the code has a row at
  // all, it lies in there.
  std::size_t low = 0;
  std::size_t high = N;
  // Looking for 0x17 among the 29 forms probes rows 14 (0x10), 22 (0x18), 18 (0x14), 20 (0x16) and
  // then 21, which matches. For 0x2 the range shrinks to nothing after rows 14, 7, 3, 1 and 0, and
  // the loop ends without a name.
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (table[middle].code == code) return table[middle].name;
    // The middle row has been ruled out, so neither half keeps it; keeping it as the new low could
    // repeat the same range forever.
    if (table[middle].code < code)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

// Dense tables indexed by code (less a bias), as the lookups are specified.
template <std::size_t Size, std::size_t N>
struct dense_names {
  // Slots start as null, and those no row fills stay so, which is how a lookup reports a code
  // without a name.
  const char *names[Size] = {};
  // Runs at compile time for the constexpr objects below, so a row whose code falls outside the
  // array stops the build instead of writing past its end. A code below the bias is caught the
  // same way, since the unsigned subtraction wraps to a huge index. Two rows with the same code
  // aren't caught: the later name replaces the earlier.
  constexpr dense_names(const dwarf_code_name (&table)[N], std::uint32_t bias) {
    // With a bias of 3, DW_OP_addr (0x3) goes to slot 0 and DW_OP_deref (0x6) to slot 3. Only the
    // pointer is copied; the string literal behind it lasts for the whole run.
    for (const dwarf_code_name &row : table) names[row.code - bias] = row.name;
  }
};

// The lowest code in op_names; subtracting it saves the slots for 0 to 2. Filling the array and
// reading it in dwarf_name_of_op must use the same bias, or the names shift.
constexpr std::uint32_t op_bias = 3;
// This and the next two constants are the highest codes of their tables: 0xfc, 0x90 and 0xc0. Each
// sets both the array size and the range check of its lookup, so a row with a higher code needs
// its constant raised too.
constexpr std::uint32_t last_op = 252;
constexpr std::uint32_t last_encoding = 144;
constexpr std::uint32_t last_cfa_op = 192;

// 252 - 3 + 1 = 250 slots, the + 1 because both end codes are included. std::size passes the row
// count, which has to equal the length of the array the constructor takes by reference.
constexpr dense_names<last_op - op_bias + 1, std::size(op_names)> op_table{op_names, op_bias};
constexpr dense_names<last_encoding + 1, std::size(encoding_names)> encoding_table{encoding_names, 0};
// Of the 193 slots, those above 0x2f hold a name only at 0x3f, 0x40, 0x80 and 0xc0.
constexpr dense_names<last_cfa_op + 1, std::size(cfa_names)> cfa_table{cfa_names, 0};

// Texts for unknown codes are written here and handed out by pointer, so a caller must print or
// copy one before asking for another unknown code of the same kind. One buffer per kind lets an
// unknown tag, attribute and form appear in the same print call.
char tag_fallback[100];
char attribute_fallback[100];
char form_fallback[100];

}  // namespace

const char *dwarf_name_of_tag(std::uint32_t code) { return find_name(tag_names, code); }
const char *dwarf_name_of_attribute(std::uint32_t code) { return find_name(attribute_names, code); }
const char *dwarf_name_of_form(std::uint32_t code) { return find_name(form_names, code); }

const char *dwarf_name_of_op(std::uint32_t code) {
  // Both limits are tested before the subtraction: code 2 would otherwise wrap to a huge index,
  // and 253 would land one past the last slot, 249.
  if (code < op_bias || code > last_op) return nullptr;
  // Code 0x30 is 48, so slot 45 gives DW_OP_lit0; code 0x4 leads to slot 1, which is null.
  return op_table.names[code - op_bias];
}

const char *dwarf_name_of_encoding(std::uint32_t code) {
  return code > last_encoding ? nullptr : encoding_table.names[code];
}

const char *dwarf_name_of_cfa_op(std::uint32_t code) {
  // Bytes from 0xc1 to 0xff lie past the array and give null, so a DW_CFA_restore with a register
  // in its low bits is not named unless masked first.
  return code > last_cfa_op ? nullptr : cfa_table.names[code];
}

const char *dwarf_tag_name(std::uint64_t code) {
  const char *name = dwarf_name_of_tag(static_cast<std::uint32_t>(code));
  if (name != nullptr) return name;
  // The fixed text is 19 characters and a 64-bit value has at most 16 hex digits, so the result
  // with its NUL takes at most 36 of the 100 bytes.
  std::snprintf(tag_fallback, sizeof tag_fallback, "Unknown TAG value: %lx", static_cast<unsigned long>(code));
  return tag_fallback;
}

const char *dwarf_at_name(std::uint64_t code) {
  // Zero has no row in attribute_names and would otherwise come out as an unknown value.
  if (code == 0) return "DW_AT value: 0";
  // Two vendors use this code for different attributes and the code alone doesn't tell which is
  // meant, so both names are shown. The test has to come before the lookup, which would find
  // DW_AT_MIPS_fde and return it.
  if (code == 0x2001) return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  const char *name = dwarf_name_of_attribute(static_cast<std::uint32_t>(code));
  if (name != nullptr) return name;
  std::snprintf(attribute_fallback, sizeof attribute_fallback, "Unknown AT value: %lx",
                static_cast<unsigned long>(code));
  return attribute_fallback;
}

const char *dwarf_form_name(std::uint64_t code) {
  if (code == 0) return "DW_FORM value: 0";
  const char *name = dwarf_name_of_form(static_cast<std::uint32_t>(code));
  if (name != nullptr) return name;
  // The macro display gets here when an opcode table names a form without a row: form 2 gives
  // "Unknown FORM value: 2" inside its error message.
  std::snprintf(form_fallback, sizeof form_fallback, "Unknown FORM value: %lx", static_cast<unsigned long>(code));
  return form_fallback;
}
