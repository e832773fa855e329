# Libraries loaded on first use. Most runs of the program and of orvane-cmd
# never fetch a URL, read a PDF or touch git, yet mapping and relocating these
# libraries and everything they pull in (TLS, Kerberos, LDAP, NSS, image
# codecs: some sixty shared objects) is most of a process's start. Instead of
# linking them, the core gets one small entry per function it calls
# (src/util/lazy_entries.S.in); the first call of any of a library's functions
# opens the library by its soname and binds that entry to the real function,
# later calls jump straight there.
#
# Each library lists the functions the core calls. A new call shows as an
# "undefined reference" when the program or orvane-cmd is linked: add the
# name to its library's list below. Tests that call a library themselves link
# it directly (orvane_test_support), which is harmless: the entries still bind
# to the library's own functions.
#
# Only on x86-64 (the entries are written in its assembly); elsewhere, or with
# -DORVANE_LAZY_LIBRARIES=OFF, the libraries are linked as usual.

set(ORVANE_LAZY_DEFAULT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ORVANE_LAZY_DEFAULT ON)
endif()
option(ORVANE_LAZY_LIBRARIES "Load the rarely used libraries on first use" ${ORVANE_LAZY_DEFAULT})

set(ORVANE_LAZY_libcurl
  curl_easy_cleanup curl_easy_getinfo curl_easy_init curl_easy_setopt curl_easy_strerror
  curl_global_init curl_multi_add_handle curl_multi_cleanup curl_multi_info_read curl_multi_init
  curl_multi_perform curl_multi_poll curl_multi_remove_handle curl_multi_strerror
  curl_slist_append curl_slist_free_all)
set(ORVANE_LAZY_libidn2 idn2_free idn2_strerror idn2_to_ascii_8z)
set(ORVANE_LAZY_libarchive
  archive_entry_hardlink archive_entry_pathname archive_entry_set_gid archive_entry_set_hardlink
  archive_entry_set_pathname archive_entry_set_uid archive_entry_size archive_error_string
  archive_read_data_block archive_read_free archive_read_new archive_read_next_header
  archive_read_open_fd archive_read_support_filter_gzip archive_read_support_format_gnutar
  archive_read_support_format_tar archive_write_close archive_write_data_block
  archive_write_disk_new archive_write_disk_set_options archive_write_finish_entry
  archive_write_free archive_write_header)
set(ORVANE_LAZY_libzip
  zip_discard zip_error_fini zip_error_init_with_code zip_error_strerror zip_fclose
  zip_file_strerror zip_fopen_index zip_fread zip_get_name zip_get_num_entries zip_open
  zip_stat_index zip_stat_init zip_strerror)
set(ORVANE_LAZY_libgsf-1
  gsf_infile_child_by_aname gsf_infile_get_type gsf_infile_msole_new gsf_infile_num_children
  gsf_init gsf_input_read gsf_input_size gsf_input_stdio_new)
# C++ functions go by their mangled names (nm -u on the object that calls them).
set(ORVANE_LAZY_poppler-cpp
  _ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_
  _ZN7poppler4pageD1Ev
  _ZN7poppler7ustringD1Ev
  _ZN7poppler8document14load_from_fileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_
  _ZN7poppler8document6unlockERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_
  _ZN7poppler8documentD1Ev
  _ZNK7poppler4page4textERKNS_9rectangleIdEENS0_16text_layout_enumE
  _ZNK7poppler7ustring7to_utf8Ev
  _ZNK7poppler8document11create_pageEi
  _ZNK7poppler8document5pagesEv
  _ZNK7poppler8document9is_lockedEv)
set(ORVANE_LAZY_libgit2
  git_blob_free git_blob_lookup git_blob_rawcontent git_blob_rawsize git_checkout_tree
  git_commit_create git_commit_free git_commit_id git_commit_lookup git_commit_message
  git_commit_parent git_commit_parentcount git_commit_tree git_commit_tree_id git_diff_free
  git_diff_get_delta git_diff_num_deltas git_diff_tree_to_tree git_error_last
  git_graph_descendant_of git_index_add_all git_index_clear git_index_free git_index_has_conflicts
  git_index_read_tree git_index_update_all git_index_write git_index_write_tree
  git_index_write_tree_to git_libgit2_init git_object_free git_object_id git_object_peel
  git_oid_equal git_oid_fromstrn git_oid_tostr git_reference_create
  git_reference_delete git_reference_free git_reference_iterator_free
  git_reference_iterator_glob_new git_reference_lookup git_reference_name
  git_reference_name_to_id git_reference_next git_reference_next_name
  git_reference_symbolic_target git_reference_target git_reference_type git_remote_create
  git_remote_create_detached git_remote_fetch git_remote_free git_remote_lookup git_remote_push
  git_remote_set_url git_remote_url git_repository_free git_repository_hashfile
  git_repository_index git_repository_init_ext git_repository_open_ext git_repository_path
  git_repository_set_head git_repository_workdir git_reset git_revert_commit git_revparse_single
  git_signature_free git_signature_now git_status_byindex git_status_list_entrycount
  git_status_list_free git_status_list_new git_tree_entry_bypath git_tree_entry_free
  git_tree_entry_id git_tree_entry_type git_tree_entrycount git_tree_free git_tree_lookup
  git_treebuilder_free git_treebuilder_new git_treebuilder_write)

set(ORVANE_LAZY_LIBRARIES_ALL libcurl libidn2 libarchive libzip libgsf-1 poppler-cpp libgit2)

if(NOT ORVANE_LAZY_LIBRARIES)
  target_link_libraries(orvane_core PUBLIC PkgConfig::LAZY_DEPS)
  return()
endif()

enable_language(ASM)
find_program(ORVANE_OBJDUMP NAMES objdump REQUIRED)
set(table "")
set(entries "")
set(slots "")
set(libraries "")
set(index 0)
set(library_index 0)
foreach(module ${ORVANE_LAZY_LIBRARIES_ALL})
  # The library file pkg-config links, and the soname it is loaded by.
  pkg_check_modules(ORVANE_LAZY_ONE REQUIRED ${module})
  list(GET ORVANE_LAZY_ONE_LINK_LIBRARIES 0 file)
  execute_process(COMMAND ${ORVANE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dump MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "${file} names no soname")
  endif()
  string(APPEND libraries "  \"${CMAKE_MATCH_1}\",\n")
  list(REMOVE_DUPLICATES ORVANE_LAZY_${module})
  foreach(name ${ORVANE_LAZY_${module}})
    string(APPEND table "  {${library_index}, \"${name}\"},\n")
    string(APPEND entries "ORVANE_LAZY_ENTRY(${name}, ${index})\n")
    string(APPEND slots "  .quad .Lresolve_${index}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  math(EXPR library_index "${library_index} + 1")
endforeach()

set(ORVANE_LAZY_GENERATED ${CMAKE_BINARY_DIR}/generated/lazy)
configure_file(${CMAKE_SOURCE_DIR}/src/util/lazy_entries.S.in ${ORVANE_LAZY_GENERATED}/lazy_entries.S @ONLY)
file(CONFIGURE OUTPUT ${ORVANE_LAZY_GENERATED}/lazy_table.inc CONTENT
  "// Generated by cmake/02-lazy-libraries.cmake.\nconstexpr const char* kLibraries[] = {\n${libraries}};\nconstexpr LazySymbol kSymbols[] = {\n${table}};\n"
  @ONLY)
target_sources(orvane_core PRIVATE ${ORVANE_LAZY_GENERATED}/lazy_entries.S ${CMAKE_SOURCE_DIR}/src/util/lazy_library.cpp)
target_include_directories(orvane_core PRIVATE ${ORVANE_LAZY_GENERATED})
# The test that watches what the loader opens.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/unit/util/lazy_library_test.cpp
  PROPERTIES COMPILE_DEFINITIONS ORVANE_LAZY_LIBRARIES=1)
# The libraries' headers, not their link.
target_include_directories(orvane_core SYSTEM PUBLIC
  $<TARGET_PROPERTY:PkgConfig::LAZY_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(orvane_core PUBLIC
  $<TARGET_PROPERTY:PkgConfig::LAZY_DEPS,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(orvane_core PUBLIC ${CMAKE_DL_LIBS})
