// The channel-name rule and the root's Rollout, as the updater's reader and the release tool's
// reading of the document both take them; the update bucket as a path no entry may name.
// Portable: also built into the native tests.

#include "update/manifest/ChannelName.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/Rollout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Has the form of an MD5 sum, 32 hex digits, so that the entries built with it are kept or dropped
// for their paths.
const char kSum[] = "0123456789abcdef0123456789abcdef";

// ChannelNameProblem returns null for a usable name and otherwise a phrase that says what is wrong
// with it. "Beta" and ".." break two rules and get the phrase about the first letter, so that rule
// is tested before the one about the other characters.
TEST(ChannelNameTest, OneRuleForTheSettingAndTheTool) {
    // Exactly at the limit of 32 characters; the refused list adds one more letter to it. In the
    // accepted list, "objects2" and "releases-old" show that the reserved folder names are
    // compared whole and not as prefixes.
    const std::string longest(32, 'a');
    for (const std::string& name :
         {std::string("beta"), std::string("b"), std::string("beta-2"), std::string("a1"),
          std::string("z-"), longest, std::string("objects2"), std::string("releases-old")})
        EXPECT_EQ(ChannelNameProblem(name), nullptr) << name;
    const struct {
        // A std::string and not a plain pointer, so that the name with a zero byte keeps all its
        // five bytes. As a C string it would end after "be", which is a good name.
        std::string name;
        const char* problem;
    } refused[] = {
        {"", "is empty"},
        {longest + "a", "is longer than 32 characters"},
        {"Beta", "does not begin with a letter a-z"},
        {"1beta", "does not begin with a letter a-z"},
        {"-beta", "does not begin with a letter a-z"},
        {"beTa", "holds a character other than a-z, 0-9 and '-'"},
        {"beta_2", "holds a character other than a-z, 0-9 and '-'"},
        {"beta.", "holds a character other than a-z, 0-9 and '-'"},
        {"beta ", "holds a character other than a-z, 0-9 and '-'"},
        {"be/ta", "holds a character other than a-z, 0-9 and '-'"},
        {"..", "does not begin with a letter a-z"},
        {"b\xC3\xA9ta", "holds a character other than a-z, 0-9 and '-'"},
        {std::string("be\0ta", 5), "holds a character other than a-z, 0-9 and '-'"},
        {"objects", "is the name of a folder the release tool keeps in the site (objects, "
                    "releases)"},
        {"releases", "is the name of a folder the release tool keeps in the site (objects, "
                     "releases)"},
    };
    for (const auto& c : refused) {
        const char* problem = ChannelNameProblem(c.name);
        // Stops the test at the first name that is wrongly accepted, since there is then no phrase
        // to compare.
        ASSERT_NE(problem, nullptr) << c.name;
        EXPECT_STREQ(problem, c.problem) << c.name;
    }
    // The empty name is refused as a channel, but here it stands for no channel at all and gives
    // the path without a channel folder.
    EXPECT_EQ(ChannelManifestPath(""), "/QOVA/Info.xml");
    EXPECT_EQ(ChannelManifestPath("beta"), "/QOVA/beta/Info.xml");
}

// Each value as a root attribute: both readings keep the text as written, and the one rule
// reads it as the share of installs, a malformed one as none.
TEST(RolloutTest, BothReadingsTakeTheRootsRolloutAlike) {
    const struct {
        // Null and "" are different cases: without the attribute the release goes to 100 percent,
        // while an empty one is malformed and goes to nobody.
        const char* attribute; // as written in the XML, null: no attribute
        int percent;
        // Needed beside the percentage, because "0" and "010" both give 0 and only the second is
        // malformed. Leading zeros, signs, blanks and a percent sign all count as malformed, as
        // does a number above 100.
        bool malformed;
    } cases[] = {
        {nullptr, 100, false}, {"100", 100, false},      {"25", 25, false},     {"0", 0, false},
        {"1", 1, false},       {"99", 99, false},        {"&#49;0", 10, false}, // the parser's text
        {"10%", 0, true},      {"5.5", 0, true},         {" 10", 0, true},      {"10 ", 0, true},
        {"010", 0, true},      {"00", 0, true},          {"101", 0, true},      {"1000", 0, true},
        {"", 0, true},         {"+10", 0, true},         {"-0", 0, true},       {"0x10", 0, true},
        {"&#10;10", 0, true},  {"99999999999", 0, true},
    };
    for (const auto& c : cases) {
        // A label for the failure messages; a std::string must not be built from the null pointer
        // of the first row.
        const std::string name = c.attribute ? c.attribute : "(none)";
        const std::string xml =
            std::string("<Info") +
            (c.attribute ? std::string(" Rollout=\"") + c.attribute + "\"" : std::string()) +
            "><File Path=\"a\" Checksum=\"" + kSum + "\"/></Info>";
        // One text goes through both readers, so the comparison below shows any difference in how
        // they take the attribute. For "&#49;0" both must hand on "10", as the XML parser resolves
        // the reference before the rule sees the value.
        const Manifest updater = ReadManifest(xml);
        const Manifest tool = ReportManifest(xml).manifest;
        ASSERT_EQ(updater.status, ManifestStatus::Read) << name;
        EXPECT_EQ(updater.rollout, tool.rollout) << name;
        EXPECT_EQ(updater.rollout.has_value(), c.attribute != nullptr) << name;
        // The readers only carry the text; whether it is a valid share is decided here. An absent
        // value is passed on as nullopt and reads as 100.
        const Rollout rollout = ReadManifestRollout(updater.rollout);
        EXPECT_EQ(rollout.percent, c.percent) << name;
        EXPECT_EQ(rollout.malformed, c.malformed) << name;
        // Holds for the malformed values and for 0 too: the share decides who is offered the
        // release, not which entries the manifest has.
        EXPECT_EQ(updater.items.size(), 1u) << name << ": the entries do not depend on it";
    }
    // A Rollout of another element, or of another letter case, is no Rollout of the root.
    for (const char* xml : {"<Info rollout=\"5\"><File Path=\"a\" Checksum=\"c\"/></Info>",
                            "<Info><File Path=\"a\" Checksum=\"c\" Rollout=\"5\"/></Info>",
                            "<Info></Info><Other Rollout=\"5\"/>"}) {
        // The three texts put the attribute in lower case, on a File, and on a second element
        // after the root. All must read as absent, because taking any of them would cut the
        // release down to 5 percent.
        EXPECT_EQ(ReadManifest(xml).rollout, std::nullopt) << xml;
        EXPECT_EQ(ReportManifest(xml).manifest.rollout, std::nullopt) << xml;
    }
    // A manifest that is not read has none.
    EXPECT_EQ(ReadManifest("<Info Rollout=\"5\"><File").rollout, std::nullopt);
    // The Rollout stands complete before the point where the text breaks off, yet it is not
    // reported.
    EXPECT_EQ(ReportManifest("<Info Rollout=\"5\"><File").manifest.rollout, std::nullopt);
}

// An install takes the release when its bucket is below the percentage. With 25 that means buckets
// 0 to 24: 24 is the last one in and 25 the first one out.
TEST(RolloutTest, BucketsBelowTheShareTakeTheRelease) {
    EXPECT_TRUE(IsOfferedTo(10, Rollout{25, false}));
    EXPECT_TRUE(IsOfferedTo(24, Rollout{25, false}));
    EXPECT_FALSE(IsOfferedTo(25, Rollout{25, false}));
    EXPECT_FALSE(IsOfferedTo(60, Rollout{25, false}));
    // The comparison is strict, so at 0 percent even bucket 0 is left out, and at 100 bucket 99 is
    // still in.
    EXPECT_FALSE(IsOfferedTo(0, Rollout{0, false}));
    EXPECT_TRUE(IsOfferedTo(99, Rollout{100, false}));
    // A malformed share reads as 0 percent, so a typing mistake in the manifest holds the release
    // back and does not send it to everyone.
    EXPECT_FALSE(IsOfferedTo(0, ReadManifestRollout(std::string("10%"))));
}

TEST(RolloutTest, WriterWritesRolloutAndChannelThatReadBack) {
    const ManifestItem item{"Bin\\a.txt", "http://h/a", kSum, 3, false, ""};
    // The serial, the rollout and the channel are passed as text and must come back unchanged. The
    // channel is read only from the release tool's report, the rollout from both readers.
    const std::string xml = WriteManifest({item}, std::nullopt, std::string("7"), {},
                                          std::string("25"), std::string("beta"));
    const ManifestReport report = ReportManifest(xml);
    EXPECT_EQ(report.manifest.rollout, std::optional<std::string>("25"));
    EXPECT_EQ(report.channel, std::optional<std::string>("beta"));
    EXPECT_EQ(ReadManifest(xml).rollout, std::optional<std::string>("25"));
    EXPECT_EQ(ReadManifest(xml).serial, std::optional<std::string>("7"));
    // With those arguments left out, the attributes must be missing altogether and not written
    // empty, since an empty Rollout would read as malformed. The item's own text holds neither
    // word, so a find could only come from the writer.
    const std::string plain = WriteManifest({item}, std::nullopt);
    EXPECT_EQ(plain.find("Rollout"), std::string::npos);
    EXPECT_EQ(plain.find("Channel"), std::string::npos);
    EXPECT_EQ(ReportManifest(plain).channel, std::nullopt);
}

TEST(RolloutTest, ShownValuesCannotBreakARecord) {
    EXPECT_EQ(ShownValue("10%"), "10%");
    // The line break turns into visible text, so a value from a manifest cannot start a line of
    // its own that looks like a log record.
    EXPECT_EQ(ShownValue("1\r\n[ERROR] x"), "1\\x0D\\x0A[ERROR] x");
    // The backslash is escaped as well; otherwise a value with the literal text \x0D would look
    // the same as one with a real carriage return.
    EXPECT_EQ(ShownValue("a\\b"), "a\\x5Cb");
    // Escaped byte by byte, so one accented letter in UTF-8 gives two escapes.
    EXPECT_EQ(ShownValue("\xC3\xA9"), "\\xC3\\xA9");
    // 50 digits are cut to the first 40, and the dots show that something was left out.
    EXPECT_EQ(ShownValue(std::string(50, '9')), std::string(40, '9') + "...");
}

TEST(UpdateBucketPathTest, NoEntryMayNameOrRemoveTheBucket) {
    for (const char* path :
         {"Bin\\UpdateBucket.dat", "bin/UPDATEBUCKET.DAT", "Bin\\UpdateBucket.dat. ",
          "Bin.\\UpdateBucket.dat", ".\\Bin\\\\UpdateBucket.dat", "Bin\\UpdateBucket.dat\\x.txt"})
        EXPECT_TRUE(NamesUpdateBucket(path)) << path;
    // A longer file name, a deeper folder or a missing "Bin" makes it another file, so the match
    // covers the whole path from its start. Only a path that goes on below the bucket's own name,
    // as in the last one above, still counts.
    for (const char* path : {"UpdateBucket.dat", "Bin\\UpdateBucket.dat.bak",
                             "Bin\\Sub\\UpdateBucket.dat", "Data\\Bin\\UpdateBucket.dat"})
        EXPECT_FALSE(NamesUpdateBucket(path)) << path;
    // The bucket is among the kept files too, and that is the rule that stops a Remove entry.
    EXPECT_TRUE(NamesKeptFile("bin\\updatebucket.dat"));

    // Each element is on a line of its own, so the drops can be told apart by line: Updater on 2,
    // the two bad files on 3 and 4, the good file on 5 and Remove on 6.
    const std::string xml =
        std::string("<Info>\n<Updater Path=\"Bin\\UpdateBucket.dat\" Checksum=\"") + kSum +
        "\"/>\n<File Path=\"bin/updatebucket.dat.\" Checksum=\"" + kSum +
        "\"/>\n<File Path=\"Bin\\UpdateBucket.dat\\x\" Checksum=\"" + kSum +
        "\"/>\n<File Path=\"Bin\\kept.txt\" Checksum=\"" + kSum +
        "\"/>\n<Remove Path=\"Bin\\UpdateBucket.dat\" Checksum=\"" + kSum + "\"/>\n</Info>";
    const Manifest updater = ReadManifest(xml);
    const ManifestReport tool = ReportManifest(xml);
    // Must stop the test when the count is wrong, as the next line reads the first item.
    ASSERT_EQ(updater.items.size(), 1u);
    EXPECT_EQ(updater.items[0].path, "Bin\\kept.txt");
    EXPECT_TRUE(updater.removals.empty());
    ASSERT_EQ(tool.manifest.items.size(), 1u);
    EXPECT_TRUE(tool.manifest.removals.empty());
    std::vector<std::string> reasons;
    for (const ManifestDrop& drop : tool.dropped)
        reasons.push_back(std::to_string(drop.line) + ": " + drop.reason);
    // The ending shared by the three entries that would write the bucket. The Remove entry gets
    // the reason for kept files, and each message quotes the Path as the manifest spells it.
    const std::string bucket =
        " names the updater's update bucket or a path under it, which no manifest may replace";
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "2: Path \"Bin\\UpdateBucket.dat\"" + bucket,
                           "3: Path \"bin/updatebucket.dat.\"" + bucket,
                           "4: Path \"Bin\\UpdateBucket.dat\\x\"" + bucket,
                           "6: Path \"Bin\\UpdateBucket.dat\" names a file that the updater "
                           "keeps (the updater, the main program, its settings, the updater's "
                           "own records or its log), which no manifest may remove",
                       }));
}

} // namespace
