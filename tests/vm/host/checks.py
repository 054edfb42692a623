"""Check lines: one per check, and the summary's counts."""


class Checks:
    """The check lines of one scenario."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.lines = []
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, name, ok, detail=""):
        self.lines.append(f"{'PASS' if ok else 'FAIL'}  {self.scenario}: {name}"
                          + (f" ({detail})" if detail else ""))
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok

    def skip(self, name, why):
        self.lines.append(f"SKIP  {self.scenario}: {name} (skipped: {why})")
        self.skipped += 1

    def control(self, name, rejected, detail=""):
        """A negative control: passes when the check rejected the fault."""
        return self.check(f"negative control: {name}", rejected, detail)

    def equal(self, name, got, want):
        """That the bytes `got` are `want`; where they differ first when not."""
        return self.check(name, got == want, describe_difference(got, want))

    def control_differs(self, name, faulty, want):
        """A negative control: passes when the bytes `faulty` are not `want`."""
        return self.control(name, faulty != want, describe_difference(faulty, want))

    def ended(self, results, name="the program ended with status 0 after ESC"):
        """That the guest's run of the program (its `status` and `stderr`)
        ended with status 0."""
        return self.check(name, results.get("status") == b"0\n",
                          f"status {results.get('status')!r}, stderr {results.get('stderr')!r}")


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b)) if len(a) != len(b) else -1


def describe_difference(got, want):
    i = first_difference(got, want)
    if i < 0:
        return "equal"
    return (f"{len(got)} bytes, {len(want)} expected; first difference at byte {i}: "
            f"{got[i:i + 8]!r} for {want[i:i + 8]!r}")
