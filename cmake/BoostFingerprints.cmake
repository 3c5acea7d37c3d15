# Writes the Fingerprints class of the Boost agent's test variant: the lines
# `Check --fingerprints` prints for the synthetic client jar.
execute_process(COMMAND ${JAVA} -cp ${CLASSPATH} dev.varu.boost.Check --fingerprints ${JAR}
                OUTPUT_VARIABLE lines RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Check --fingerprints failed: ${rc}")
endif()
string(STRIP "${lines}" lines)
if(lines STREQUAL "")
  set(items "")
else()
  string(REPLACE "\n" "\",\n      \"" items "${lines}")
  set(items "\n      \"${items}\"")
endif()
file(WRITE ${OUT} "package dev.varu.boost;\n\n// Generated for the test variant of the agent.\nfinal class Fingerprints {\n  private Fingerprints() {}\n\n  static final String[] LINES = {${items}};\n}\n")
