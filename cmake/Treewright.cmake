# treewright_library(NAME target SOURCES ... [QT] LIBS ...)
# One library target per folder; include paths are relative to src/
# (#include "records/PageRecord.h").
function(treewright_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# treewright_test(NAME target SOURCES ... LIBS ...)
# A GoogleTest program; its main (tests/support) makes a QApplication on the
# offscreen platform so widget tests run without a display.
function(treewright_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE treewright_testsupport ${ARG_LIBS} GTest::gmock)
    target_compile_definitions(${name} PRIVATE TREEWRIGHT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    # A parameterised test is named by its suite's name generator alone, not
    # followed by the printed parameter.
    gtest_discover_tests(${name}
        NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS ${name})
endfunction()
