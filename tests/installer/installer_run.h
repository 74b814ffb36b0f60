// Running install.kvx in the tests: a scratch installation directory with
// stand-ins for the monitor builds and a fixture device directory, and the
// installer run on it with its answers from a file and no terminal.
#pragma once
#include <string>
#include <vector>

#include "wire/config_records.h"
#include "wire/install_records.h"

namespace kvx::test {

// The model list the dialogue tests answer to; its maker's name would do
// harm as a printf format.
constexpr const char* FixtureMaker = "Test%nMaker";
constexpr const char* FixtureList =
    "; the dialogue tests' list\n"
    "#%s Line (ASCII)\n"
    "03 $x$ $$ %s 700\n"
    "00 A model named longer than twenty\n"
    "02 %d volts %s\n"
    "#Contact\n"
    "99 Contact closure\n"
    "05 Binary one\n";
// The fixture device directory as the port question lists it.
constexpr const char* FixtureDevices[] = {"ttyS0", "ttyS1",   "cua0", "cua1",
                                          "cua01", "console", "ttyp0"};
constexpr int FixturePortCount = 5;  // /dev/cua0, cua01, cua1, ttyS0, ttyS1

struct Scratch {
    std::string Root;     // /tmp/kvxdlg-XXXXXX
    std::string Dir;      // <Root>/<name>: the installation directory
    std::string Devices;  // <Root>/dev
};

// The directory with install.mfg and upslist.ups (the fixture's, or the
// shipped ones when `shipped`), an empty kvx.cfg, and stand-ins "Kvxc",
// "Kvxs" and "Kvxm" whose bytes name them. False when it could not be made.
bool MakeScratch(Scratch& s, const std::string& name = "inst", bool shipped = false);
// What a stand-in holds.
std::string StandIn(const std::string& build);

struct InstallerRun {
    int Status = -1;  // exit status; -1 when it did not end normally in time
    std::string Out;
    std::string Err;
};

struct RunOptions {
    std::vector<std::string> Args;  // after argv[0]
    std::string Argv0;              // empty: the installer's path
    std::string Program;            // empty: the built install.kvx
    bool WithPath = true;           // PATH=/usr/bin:/bin, else no PATH at all
    std::string WorkDir;            // empty: the scratch root
    std::string Devices;            // KVX_DEVICE_DIR; empty: the scratch's
};

// Runs the installer in a session of its own (no controlling terminal),
// standard input from a file holding `answers` (one per line).
InstallerRun RunInstaller(const Scratch& s, const RunOptions& opts,
                          const std::vector<std::string>& answers);

// The answers as lines, and the file bytes the installer wrote.
std::string Lines(const std::vector<std::string>& answers);
bool ReadConfigFile(const std::string& dir, ConfigRecord& out);
// "offset: got xx, expected yy" for each differing byte; empty when equal.
std::string ByteDifferences(const void* got, const void* expected, std::size_t size);

// kvx.cfg as a first installation writes it before the dialogue's answers.
ConfigRecord FirstInstallationConfig();
// The 50-byte block of a code, and a scrambled text field.
void PutScrambledText(void* field, int size, const char* text);
// Today's date of the local clock into the record's last-test date.
void PutDate(ConfigRecord& cfg, long long unixSeconds);

}  // namespace kvx::test
