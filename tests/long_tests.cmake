# The tests that take longest, each with about the seconds it takes on a
# quiet machine. ctest starts the tests by their cost, the longest first,
# and takes the cost from the times of its earlier runs; a fresh build has
# none, and would start these among the last, so that the suite waited for
# them alone at its end. A test of the suite checks that each name is one
# of its tests.
foreach(long_test IN ITEMS
    "11 NetworkE2eTest.WithReconnectTheCutMessageGoesAgainWholeOnceTheServerIsBack"
    "11 NetworkSilenceE2eTest.AMessageNeverAcknowledgedIsNoticedAtThePrompt"
    "10 NetworkE2eTest.WithReconnectAServerThatTakesTheConnectionOnlyToDropItIsNotBack"
    "8 NetworkRunTest.WithReconnectThePausesGrowUntilAConnectionLasts"
    "7 NetworkE2eTest.FailuresToConnectAreReportedWithTheirReason"
    "7 EscInAConnectTest.AResolverThatNeverAnswers"
    "6 NetworkBoundE2eTest.WithReconnectAResetAfterTheHandOverCutsTheMessageAsACloseDoes"
    "5 NetworkPortTest.AServerGoneWithoutAWordIsLostWithinTheSilenceLimit"
    "4 RepliesTest.AFloodSlowsNothingAndCostsNoMemory"
    "4 NetworkBoundE2eTest.APortOnTheNetworkIsHeldToTheLineRate"
    "4 SerialE2eTest.PauseBetweenTheSpaceAndTheMessageIsOneToTwoTicks"
    "3 NetworkPortTest.AServerThatHoldsItsWindowShutIsWaitedFor"
    "3 NetworkBoundE2eTest.WithReconnectEveryMessageALossOwesGoesAgain"
    "3 NetworkBoundE2eTest.AtMost512BytesWaitInTheSocket"
    "3 Signals/BusyTerminationTest.EndsAtOnceWithNothingMoreTakenReadOrSent/StandardOutputNobodyReads  # GetParam() = StandardOutputNobodyReads"
    "3 NetworkE2eTest.BothKindsDeliverTheMessagesByteExact"
    "3 ScreenTest.EscAtTheFirstPromptShowsTheStopReportAndAKeyEndsIt"
    "3 FaultsTest.BytesOfEveryValueReachThePortAndOnlyShowOnTheScreen"
    "2 NetworkPortTest.ConnectionFailuresAndTheirReports"
    "2 EscInAConnectTest.AServerThatSaysNothing"
    "2 NetworkE2eTest.WithReconnectAMessageTheLineHadCarriedIsNotSentAgain"
    "2 SendLogTest.AFileSizeLimitEndsTheProgramWithDiskFullAndItsLockFileRemoved"
    "2 AnswerWaitTest.AKeyTypedDuringTheWaitSendsTheNextMessageAfterIt"
    "2 ReconnectTest.AFrameTakenAfterThePortCameBackIsNotTriedAgain"
    "2 ReconnectTest.AtAPromptWaitsWithoutCpuForTheBoardAndGoesOn"
    "2 NetworkRunTest.ADeadFirstAddressDoesNotHideTheGoodSecondOne")
  # The seconds, then the name (a parameter's carries spaces).
  string(FIND "${long_test}" " " space)
  string(SUBSTRING "${long_test}" 0 ${space} seconds)
  math(EXPR space "${space} + 1")
  string(SUBSTRING "${long_test}" ${space} -1 name)
  set_tests_properties("${name}" PROPERTIES COST ${seconds})
endforeach()
