# Read by CTest after the list of unit tests (tests/CMakeLists.txt): the unit
# tests that take long carry the label `slow`. They run in the default build
# (scripts/test.sh) and are left out of the sanitizer build, where they take
# many times as long and check nothing more.
set_tests_properties(FaultRun.TwoHundredThousandTorrents
  ReadXmlRpcResponse.RefusesTooManyValues PROPERTIES LABELS slow)
