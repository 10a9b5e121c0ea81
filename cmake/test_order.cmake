# Included by ctest once every test program has listed its cases, to set what depends on a
# case's name:
# - The route-trace cases (suites named for a trace, a TTL or the router chain) count on the
#   kernel's machine-wide budget of ICMP error answers, which other network tests running
#   beside them would use up: they run alone.
# - The alert rounds wait minutes for the once-a-minute batches: they start first, so that the
#   run does not wait for them at its end.
get_cmake_property(zozuv_vars VARIABLES)
foreach(zozuv_var ${zozuv_vars})
  if(zozuv_var MATCHES "_tests_TESTS$")
    foreach(zozuv_test ${${zozuv_var}})
      if(zozuv_test MATCHES "(^|/)[A-Za-z0-9]*(Trace|TTL|Ttl|ThroughChain)[A-Za-z0-9]*\\.")
        set_tests_properties("${zozuv_test}" PROPERTIES RUN_SERIAL TRUE)
      elseif(zozuv_test MATCHES "(^|/)(AlertQuality|AlertOutage|CrashSafety)\\.")
        set_tests_properties("${zozuv_test}" PROPERTIES COST 900)
      endif()
    endforeach()
  endif()
endforeach()
