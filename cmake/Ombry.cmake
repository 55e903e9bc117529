# ombry_library(<name> <folder> [DEPS ...]): one static library from every .cpp under src/<folder>.
function(ombry_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# How much longer tests may take in this build: sanitizers make a program several times slower, and the
# tests' time caps (ctest's limits and the waits for real threads and processes, test::timeScale) grow with
# it from here.
if(OMBRY_SANITIZE OR OMBRY_TSAN)
  set(OMBRY_TEST_TIME_SCALE 4)
else()
  set(OMBRY_TEST_TIME_SCALE 1)
endif()
set(OMBRY_TEST_GENERATED ${PROJECT_BINARY_DIR}/tests/generated)
configure_file(${PROJECT_SOURCE_DIR}/tests/support/TimeScale.hpp.in ${OMBRY_TEST_GENERATED}/support/TimeScale.hpp @ONLY)

# ombry_scaled_timeouts(<out> <test properties>...): the properties with TIMEOUT (300 s when not given) scaled
# for this build.
function(ombry_scaled_timeouts out)
  set(props ${ARGN})
  list(FIND props TIMEOUT at)
  if(at EQUAL -1)
    math(EXPR seconds "300 * ${OMBRY_TEST_TIME_SCALE}")
    list(APPEND props TIMEOUT ${seconds})
  else()
    math(EXPR value_at "${at} + 1")
    list(GET props ${value_at} seconds)
    math(EXPR seconds "${seconds} * ${OMBRY_TEST_TIME_SCALE}")
    list(REMOVE_AT props ${value_at})
    list(INSERT props ${value_at} ${seconds})
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# ombry_test_code_flags(<target>): the tests' own code in an optimised build: compiled lightly (-Og, line
# tables only), in less than half the time it took at -O2 -g; the code under test keeps the build's flags.
function(ombry_test_code_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og -g1>)
endfunction()

# ombry_test(<name> LABELS ... SOURCES ... [DEPS ...] [PROPERTIES ...]): one GoogleTest program, its tests
# registered with CTest under the given labels.
function(ombry_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ombry_test_code_flags(${name})
  ombry_label_needs("${ARG_LABELS}" ${name})
  target_link_libraries(${name} PRIVATE ombry_testsupport ${ARG_DEPS})
  ombry_scaled_timeouts(properties ${ARG_PROPERTIES})
  math(EXPR discovery "30 * ${OMBRY_TEST_TIME_SCALE}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery}
    # Names without the printed parameter: stable, and selectable with -R and --rerun-failed.
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABELS}" ${properties})
endfunction()

# ombry_label_needs(<labels> <targets>...): the tests of these labels run these programs. Each label gets a
# target tests_<label> building only them, so that a build for a few labels skips the rest
# (scripts/test's sanitizer builds).
function(ombry_label_needs labels)
  foreach(label ${labels})
    set_property(GLOBAL APPEND PROPERTY OMBRY_LABEL_TARGETS_${label} ${ARGN})
    set_property(GLOBAL APPEND PROPERTY OMBRY_LABELS ${label})
  endforeach()
endfunction()

function(ombry_label_targets)
  get_property(labels GLOBAL PROPERTY OMBRY_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(programs GLOBAL PROPERTY OMBRY_LABEL_TARGETS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${programs})
  endforeach()
endfunction()
