# The XPS layer's libFuzzer targets (the replay programs' entries, linked as
# the replays are) and their bounded runs from the same seeds. Included by
# this folder's CMakeLists.txt once its libraries and seed folders are set.

# Package reader: the fixtures and the corpus packages.
kesh_add_fuzzer(xps_package_fuzzer SOURCES xps_package_fuzz.cpp LIBS kesh_xps_testsupport)
kesh_add_fuzz_run(NAME xps_package_fuzz_run LABELS package FUZZER xps_package_fuzzer RUNS 10000 MAX_LEN 300000
  NEEDS_CORPUS xps violations
  SEEDS ${XPS_FIXTURE_DIR} {corpus}/xps {corpus}/violations)

# Markup parser: the corpus markup parts, extracted when the test runs.
kesh_add_fuzzer(xps_markup_fuzzer SOURCES xps_markup_fuzz.cpp LIBS ${XPS_MARKUP_STUBBED})
kesh_add_fuzz_run(NAME xps_markup_fuzz_run LABELS markup FUZZER xps_markup_fuzzer RUNS 60000 MAX_LEN 65536
  NEEDS_CORPUS xps violations
  PREPARE ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_markup_seeds.py ${XPS_MARKUP_SEEDS}/run {corpus} --
  SEEDS ${XPS_MARKUP_SEEDS}/run)

# Font loader: the test fonts, DejaVu Sans and the corpus packages with their fonts.
kesh_add_fuzzer(xps_font_fuzzer SOURCES xps_font_fuzz.cpp LIBS kesh_xps_page kesh_xps_run_stubs kesh_xps_markup_testsupport)
kesh_add_fuzz_run(NAME xps_font_fuzz_run LABELS fonts FUZZER xps_font_fuzzer RUNS 5000 MAX_LEN 1000000
  NEEDS_CORPUS xps NEEDS_FILES /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  SEEDS ${PROJECT_BINARY_DIR}/tests/core/fonts/fixtures /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf {corpus}/xps)

# Value parsers: the attribute values of the corpus pages.
kesh_add_fuzzer(xps_values_fuzzer SOURCES xps_values_fuzz.cpp LIBS kesh_xps_page kesh_xps_run_stubs kesh_xps_testsupport)
kesh_add_fuzz_run(NAME xps_values_fuzz_run LABELS elements FUZZER xps_values_fuzzer RUNS 150000 MAX_LEN 4096
  SEEDS ${XPS_VALUES_SEEDS})

# Image decoders: TIFF, PNG and JPEG from the fixtures and the corpus images
# (run_image_fuzz.sh extracts them); HD Photo is only replayed.
foreach(decoder Tiff Png Jpeg)
  string(TOLOWER ${decoder} name)
  kesh_add_fuzzer(xps_image_${name}_fuzzer SOURCES xps_image_fuzz.cpp
    DEFINITIONS KESH_IMAGE_FUZZ_DECODER=XPSImage${decoder}Decode LIBS kesh_xps_image_support kesh_xps_page kesh_xps_run_stubs)
endforeach()
if(KESH_FUZZ_DIR)
  file(RELATIVE_PATH xps_fuzz_rel ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set(xps_image_fuzzer_dir ${KESH_FUZZ_DIR}/${xps_fuzz_rel})
else()
  set(xps_image_fuzzer_dir ${PROJECT_BINARY_DIR}/no-clang-tree)
endif()
kesh_add_script_test(NAME xps_image_fuzz_run LABELS brushes-img fuzz TIMEOUT 900 NEEDS_TOOLS clang++
  NEEDS_FILES ${XPS_IMAGE_FIXTURE_DIR}/manifest.txt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_image_fuzz.sh ${CMAKE_CURRENT_BINARY_DIR}/image_fuzz ${XPS_IMAGE_FIXTURE_DIR}
          ${xps_image_fuzzer_dir} 4000)
