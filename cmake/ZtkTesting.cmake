# ztk_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...])
# One GoogleTest executable; each of its tests becomes one CTest test with the given labels.
# Labels in use: unit, concurrency (also run under TSan), e2e, browser, bench.
find_package(GTest REQUIRED)
include(GoogleTest)

function(ztk_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                                          ztk_warnings Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/test/support)
  if(WIN32)
    target_link_libraries(${T_NAME} PRIVATE ws2_32)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # gtest_discover_tests flattens its property list, so a second label would be lost without a
  # word: each executable takes one. Every label but browser and bench runs in every build
  # anyway; concurrency only selects what TSan runs in addition.
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${T_NAME}: give one label, not ${T_LABELS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # Under Wine the first start of an executable can take several seconds.
  if(WIN32)
    set(discovery_timeout 60)
  else()
    set(discovery_timeout 5)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout}
                       PROPERTIES ${props})
endfunction()
