# The tests that take longest, each with about the seconds it takes on a
# quiet machine. ctest starts the tests by their cost, the longest first,
# and takes the cost from the times of its earlier runs; a fresh build has
# none, and would start these among the last, so that the suite waited for
# them alone at its end. A name no test has is passed over.
foreach(long_test IN ITEMS
    "11 NetworkSilenceE2eTest.AMessageNeverAcknowledgedIsNoticedAtThePrompt"
    "11 NetworkE2eTest.WithReconnectTheCutMessageGoesAgainWholeOnceTheServerIsBack"
    "9 NetworkE2eTest.WithReconnectAServerThatTakesTheConnectionOnlyToDropItIsNotBack"
    "8 NetworkRunTest.WithReconnectThePausesGrowUntilAConnectionLasts"
    "7 EscInAConnectTest.AResolverThatNeverAnswers"
    "6 NetworkE2eTest.FailuresToConnectAreReportedWithTheirReason"
    "6 NetworkBoundE2eTest.WithReconnectAResetAfterTheHandOverCutsTheMessageAsACloseDoes"
    "5 NetworkPortTest.AServerGoneWithoutAWordIsLostWithinTheSilenceLimit"
    "4 RepliesTest.AFloodSlowsNothingAndCostsNoMemory"
    "4 NetworkBoundE2eTest.APortOnTheNetworkIsHeldToTheLineRate"
    "3 NetworkPortTest.AServerThatHoldsItsWindowShutIsWaitedFor"
    "3 SerialE2eTest.PauseBetweenTheSpaceAndTheMessageIsOneToTwoTicks"
    "3 NetworkBoundE2eTest.WithReconnectEveryMessageALossOwesGoesAgain"
    "3 NetworkBoundE2eTest.AtMost512BytesWaitInTheSocket"
    "3 NetworkE2eTest.TheEndWaitsForTheLineToCarryTheLastBytes"
    "3 NetworkE2eTest.BothKindsDeliverTheMessagesByteExact"
    "3 ScreenTest.EscAtTheFirstPromptShowsTheStopReportAndAKeyEndsIt"
    "3 FaultsTest.BytesOfEveryValueReachThePortAndOnlyShowOnTheScreen"
    "2 NetworkE2eTest.ALongLineArrivesWhole"
    "2 NetworkPortTest.ConnectionFailuresAndTheirReports"
    "2 NetworkE2eTest.WithReconnectAMessageTheLineHadCarriedIsNotSentAgain"
    "2 CommandLineTest.AFileSizeLimitEndsTheProgramWithDiskFullAndItsLockFileRemoved"
    "2 AnswerWaitTest.AKeyTypedDuringTheWaitSendsTheNextMessageAfterIt"
    "2 NetworkBoundE2eTest.ByteFFKeepsTheSendQueueAsPlainTextDoes")
  string(REPLACE " " ";" long_test "${long_test}")
  list(GET long_test 0 seconds)
  list(GET long_test 1 name)
  set_tests_properties("${name}" PROPERTIES COST ${seconds})
endforeach()
