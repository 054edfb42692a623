# The arm64 guest's own checks: the cross-built unit tests, and the arm64
# package installed with dpkg as a user would, then run. Negative controls
# with real faults: the terminfo tests without the terminfo database, and
# the same package marked for amd64, which dpkg must refuse.
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /tmp
varn_unit_tests --gtest_brief=1 > /results/unit-tests 2>&1
echo $? > /results/unit-status
mv /lib/terminfo /lib/terminfo.away
varn_unit_tests --gtest_brief=1 --gtest_filter='TerminfoEntryTest.*' > /results/faulty-unit-tests 2>&1
echo $? > /results/faulty-unit-status
mv /lib/terminfo.away /lib/terminfo

/usr/bin/dpkg -i /varn-amd64-marked.deb > /results/faulty-dpkg 2>&1
echo $? > /results/faulty-dpkg-status
/usr/bin/dpkg-query -W -f='${Status} ${Version} ${Architecture}\n' varn > /results/faulty-dpkg-query 2>&1
/usr/bin/dpkg -i /varn.deb > /results/dpkg 2>&1
echo $? > /results/dpkg-status
/usr/bin/dpkg-query -W -f='${Status} ${Version} ${Architecture}\n' varn > /results/dpkg-query 2>&1
/usr/bin/varn --version > /results/version 2>&1
echo $? > /results/version-status
