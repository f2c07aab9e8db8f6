// The rule files and the judgement, and the program's command line.
#include "diskjudge.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

// Tests the disk judgement in two ways: in-process, by loading rules and judging a device built in
// memory, and by running the program and comparing its status, output and error text. Both read
// XML rule files that are written on the spot. In the program tables the rule under test stands
// before a fallback rule, so the verdict shows which of the two decided. The test of the fixed
// rule paths adds and replaces files step by step, so its blocks depend on their order.
std::string rule(const std::string &model, const std::string &attr, const std::string &field,
                 const std::string &type, const std::string &threshold, const std::string &result = "DriveFaulty")
{
    std::string r = "<SMARTRule>";
    // An empty argument leaves its whole element out, which is how incomplete rules are made.
    // Texts go in without XML escaping, so they must not hold "<" or "&".
    if (!model.empty())
        r += "<DeviceModel>" + model + "</DeviceModel>";
    if (!attr.empty())
        r += "<AttributeName>" + attr + "</AttributeName>";
    if (!field.empty())
        r += "<AttributeField>" + field + "</AttributeField>";
    // The threshold element is written even when its text is empty. An empty type drops just the
    // attribute: type "" with threshold "0" gives <Threshold>0</Threshold>, a rule without a
    // comparison.
    r += type.empty() ? "<Threshold>" + threshold + "</Threshold>"
                      : "<Threshold type=\"" + type + "\">" + threshold + "</Threshold>";
    if (!result.empty())
        r += "<Result>" + result + "</Result>";
    return r + "</SMARTRule>\n";
}

// Keeps the given order in the file, since the first applicable rule decides.
std::string rulesFile(const std::vector<std::string> &rules)
{
    // The process id and this counter keep the names apart, so a test can hold two rule files at
    // once without one overwriting the other.
    static int n = 0;
    std::string path = "/tmp/diskjudge-rules-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".xml";
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<Config><HDDThreshold><HDDRuleList>\n";
    for (const auto &r : rules)
        out << r;
    out << "</HDDRuleList></HDDThreshold></Config>\n";
    // The stream is destroyed on return, which flushes the file before the caller hands the path
    // on.
    return path;
}

// The presence flags are separate from the numbers, so an attribute without a raw value differs
// from one whose raw value is 0.
struct Attr {
    const char *name;
    int hasValue;
    uint32_t value;
    int hasRaw;
    uint32_t raw;
};

// Loads the files into one list in the order given, so rules of an earlier file are tried first.
// Returns the verdict: 1 for faulty, 0 otherwise.
int judge(const std::vector<std::string> &files, const char *model, const std::vector<Attr> &attrs)
{
    struct list_head *rules = smart_rule_list_create();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed load is
    // reported and judging goes on with the rules that are there.
    for (const auto &f : files)
        EXPECT_EQ(smart_rules_load(rules, f.c_str()), 0);
    SMART_DEVICE_T *d = smart_device_create(model);
    for (const auto &a : attrs) {
        SMART_ATTR_T *attr = smart_device_add_attribute(d, a.name);
        attr->has_value = a.hasValue;
        attr->value = a.value;
        attr->has_raw = a.hasRaw;
        // The attribute is filled in directly, so the mask has to be applied here. With 15 bits
        // kept, 131074 (4 * 32768 + 2) becomes 2.
        attr->raw = a.raw & SMART_RAW_MASK;
    }
    int r = smart_judge(d, rules);
    smart_device_free(d);
    smart_rule_list_free(rules);
    return r;
}

// The patterns in the tables match at its start ("^Hitachi"), inside it ("725050") or in another
// case ("hitachi").
const char *kModel = "Hitachi HDT725050VLA360";

TEST(DiskjudgeRules, FirstApplicableRuleDecides)
{
    struct Case {
        const char *name;
        std::vector<std::string> rules;
        std::vector<Attr> attrs;
        int faulty;
    };
    // Both comparisons are strict: 49 is below 50 and faulty, 50 is not. A rule that applies ends
    // the search even when its bound is kept: 20 is not below 10, so the verdict is 0 although the
    // next rule, above 1, would say faulty. A rule on the raw value is passed over when the
    // attribute has none, and 9 above 5 then decides.
    const std::vector<Case> cases = {
        {"lt below", {rule("Hitachi", "Raw_Read_Error_Rate", "value", "lt", "50")}, {{"Raw_Read_Error_Rate", 1, 49, 0, 0}}, 1},
        {"lt equal is not faulty", {rule("Hitachi", "Raw_Read_Error_Rate", "value", "lt", "50")}, {{"Raw_Read_Error_Rate", 1, 50, 0, 0}}, 0},
        {"gt above", {rule("hitachi", "x", "raw_value", "GT", "1")}, {{"X", 0, 0, 1, 2}}, 1},
        {"gt equal", {rule("HDT7", "x", "raw_value", "gt", "2")}, {{"x", 0, 0, 1, 2}}, 0},
        {"raw keeps 15 bits", {rule("HDT", "x", "RAW_VALUE", "gt", "2")}, {{"x", 0, 0, 1, 131074}}, 0},
        {"first applicable within bounds decides OK",
         {rule("Hitachi", "x", "value", "lt", "10"), rule("Hitachi", "x", "value", "gt", "1")},
         {{"x", 1, 20, 0, 0}},
         0},
        {"raw rule does not apply to a value-only attribute",
         {rule("Hitachi", "x", "raw_value", "gt", "0"), rule("Hitachi", "x", "value", "gt", "5")},
         {{"x", 1, 9, 0, 0}},
         1},
        {"model not matched", {rule("^Seagate", "x", "value", "gt", "0")}, {{"x", 1, 9, 0, 0}}, 0},
        {"anchored pattern", {rule("^Hitachi", "x", "value", "gt", "0")}, {{"x", 1, 9, 0, 0}}, 1},
        {"pattern anywhere", {rule("725050", "x", "value", "gt", "0")}, {{"x", 1, 9, 0, 0}}, 1},
        {"invalid pattern never applies", {rule("Hit(achi", "x", "value", "gt", "0"), rule(".", "x", "value", "lt", "100")},
         {{"x", 1, 9, 0, 0}},
         1},
        {"no attribute of that name", {rule(".", "y", "value", "gt", "0")}, {{"x", 1, 9, 0, 0}}, 0},
        {"incomplete rules are dropped",
         {rule(".", "x", "value", "", "0"), rule(".", "x", "", "gt", "0"), rule("", "x", "value", "gt", "0"),
          rule(".", "x", "value", "gt", "0", ""), rule(".", "x", "value", "gt", ""), rule(".", "x", "value", "ne", "0"),
          rule(".", "x", "value", "gt", "0", "Broken"), rule(".", "x", "value", "lt", "100")},
         {{"x", 1, 9, 0, 0}},
         1},
    };
    // Each row gets a rule file of its own, and its name is printed when the verdict differs.
    for (const auto &c : cases)
        EXPECT_EQ(judge({rulesFile(c.rules)}, kModel, c.attrs), c.faulty) << c.name;
}

TEST(DiskjudgeRules, OverrideFileRulesComeFirst)
{
    // The value 50 lies between the two thresholds: "above 100" finds it good, "above 1" faulty.
    // Swapping the load order therefore flips the verdict.
    std::string override = rulesFile({rule("Hitachi", "x", "value", "gt", "100")});
    std::string defaults = rulesFile({rule("Hitachi", "x", "value", "gt", "1")});
    EXPECT_EQ(judge({override, defaults}, kModel, {{"x", 1, 50, 0, 0}}), 0);
    EXPECT_EQ(judge({defaults, override}, kModel, {{"x", 1, 50, 0, 0}}), 1);
}

TEST(DiskjudgeRules, RulesOnlyDirectlyInTheRuleListAndEqualRulesFound)
{
    std::string path = "/tmp/diskjudge-nested-" + std::to_string(getpid()) + ".xml";
    // The rule for x sits one level too deep, inside Group, and the one for y directly in the
    // list. The unnamed stream is closed at the end of this statement, before the file is loaded.
    std::ofstream(path) << "<HDDThreshold><HDDRuleList><Group>" << rule(".", "x", "value", "gt", "0")
                        << "</Group>" << rule(".", "y", "value", "gt", "0") << "</HDDRuleList></HDDThreshold>";
    struct list_head *rules = smart_rule_list_create();
    ASSERT_EQ(smart_rules_load(rules, path.c_str()), 0);
    // The list is circular and an empty head points to itself. The next check alone would also
    // hold for an empty list, so this one has to come first.
    ASSERT_NE(rules->next, rules);
    EXPECT_EQ(rules->next->next, rules) << "one rule";
    // The probe is compared with the stored rules and not added to the list, so its pattern and
    // attribute may point at string literals. Fields not set below are zero.
    SMART_RULE_T probe{};
    probe.pattern = const_cast<char *>(".");
    probe.attribute = const_cast<char *>("y");
    probe.field = SMART_FIELD_VALUE;
    probe.comparison = SMART_GT;
    EXPECT_EQ(smart_rule_exists(rules, &probe), 1);
    // Only the comparison changes, which shows that it is part of what makes two rules equal.
    probe.comparison = SMART_LT;
    EXPECT_EQ(smart_rule_exists(rules, &probe), 0);
    smart_rule_list_free(rules);
    // A file that cannot be opened is a load failure at this level, whereas the program goes on
    // without it when it is a missing rule file.
    struct list_head *none = smart_rule_list_create();
    EXPECT_EQ(smart_rules_load(none, "/nonexistent"), -1);
    smart_rule_list_free(none);
}

// The program, in the sandbox: its fixed rule paths and its statuses.
const int RUN_LIMIT_MS = 10000;  // longest the program may run before it is killed

// The time limit turns a program that blocks, for example on opening a FIFO, into a failed check
// instead of a hung test.
testsupport::RunResult run(const std::vector<std::string> &args)
{
    return testsupport::runProgram(DISKJUDGE_PATH, args, RUN_LIMIT_MS);
}

TEST(DiskjudgeProgram, UsageRuleFilesAndVerdicts)
{
    const std::string usageStart = "\nUSAGE: " + std::string(DISKJUDGE_PATH) + " [OPTION]...\nQuorin HDD threshold";
    // These rows either ask for help or describe the disk incompletely: no model, no attribute
    // name, or no value. All of them must give the usage text on standard error and status 1.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"-h"}, {"--help"}, {"--attribute-value=3"}, {"--attribute-name=x"},
             {"--device-model=m", "--attribute-rawvalue=1"}, {"--rules-file=/x"}}) {
        testsupport::RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        // Searching backwards from position 0 can match only there, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind(usageStart, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // The leading zero and the digits 9 and 8 show that the value is read as decimal 98, which
    // lies between the thresholds 50 and 100 used below.
    const std::vector<std::string> disk{"--device-model=Hitachi HDT725050VLA360", "--attribute-name=x",
                                        "--attribute-value=098"};
    // Has to run before the rule files are created. Without rules the program ends with status 0
    // but prints no verdict, unlike the "OK" further down.
    testsupport::RunResult none = run(disk);
    EXPECT_EQ(none.status, 0) << "neither rule file";
    EXPECT_EQ(none.out, "");

    // Only the default file exists at first: 98 is below 100, so the disk is faulty.
    system("mkdir -p /quorin/etc /quorin/share/qrndiag");
    std::ofstream("/quorin/share/qrndiag/hddthreshold.xml")
        << "<HDDThreshold><HDDRuleList>" << rule("Hitachi", "x", "value", "lt", "100") << "</HDDRuleList></HDDThreshold>";
    testsupport::RunResult faulty = run(disk);
    EXPECT_EQ(faulty.status, 1);
    EXPECT_EQ(faulty.out, "ERROR\n");

    // The site's file is tried before the default one. 98 is not below 50, so its rule answers OK
    // and the default rule, which would say ERROR, is not reached.
    std::ofstream("/quorin/etc/hddthreshold.xml")
        << "<HDDThreshold><HDDRuleList>" << rule("Hitachi", "x", "value", "lt", "50") << "</HDDRuleList></HDDThreshold>";
    testsupport::RunResult ok = run(disk);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "OK\n");
    // The verdict into a full disk never reads as OK.
    std::vector<std::string> full = {"-c", "exec \"$@\" >/dev/full", "sh", DISKJUDGE_PATH};
    // "sh" fills $0, so "$@" expands to the program and these arguments. With exec the status is
    // the program's own.
    full.insert(full.end(), disk.begin(), disk.end());
    // The site's file from the step above still makes the verdict OK, so status 1 can come only
    // from the failed write.
    testsupport::RunResult lost = testsupport::runProgram("/bin/sh", full, RUN_LIMIT_MS);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, std::string(DISKJUDGE_PATH) + ": could not write the output: No space left on device\n");
    // Nor into a pipe whose reader went away, whether SIGPIPE came ignored or not: the
    // failed write is said, it is no crash.
    for (bool ignored : {true, false}) {
        // Here the program is the first element of the list, whereas runProgram takes it
        // separately.
        std::vector<std::string> argv = {DISKJUDGE_PATH};
        argv.insert(argv.end(), disk.begin(), disk.end());
        testsupport::RunResult gone = testsupport::runWithClosedOutput(argv, ignored, RUN_LIMIT_MS);
        EXPECT_EQ(gone.status, 1) << ignored;
        EXPECT_EQ(gone.err, std::string(DISKJUDGE_PATH) + ": could not write the output: Broken pipe\n") << ignored;
    }

    std::vector<std::string> other = disk;
    other.push_back("--default-rules-file=/tmp/broken.xml");
    // The end tag does not match the open element, so the file is not well-formed XML. The site's
    // file still loads, and the message names the default file.
    std::ofstream("/tmp/broken.xml") << "<HDDThreshold></HDDRuleList>";
    testsupport::RunResult broken = run(other);
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "Could not load rules file /tmp/broken.xml.\n");
    // What is not a regular file at the site's rule file cannot be loaded, at once.
    for (const char *plant : {"mkfifo /quorin/etc/hddthreshold.xml", "ln -s /dev/zero /quorin/etc/hddthreshold.xml",
                              "mkdir /quorin/etc/hddthreshold.xml"}) {
        // Each round replaces the previous plant, which may be a directory, hence "rm -rf". A FIFO
        // without a writer would block a plain open, and /dev/zero would never reach its end.
        ASSERT_EQ(system(("rm -rf /quorin/etc/hddthreshold.xml && " + std::string(plant)).c_str()), 0);
        testsupport::RunResult planted = run(disk);
        EXPECT_EQ(planted.status, 1) << plant;
        EXPECT_EQ(planted.err, "Could not load rules file /quorin/etc/hddthreshold.xml.\n") << plant;
    }
    // Leaves no unloadable file at the fixed path for a later run of the program.
    ASSERT_EQ(system("rm -rf /quorin/etc/hddthreshold.xml"), 0);
}

// Rules whose pattern or threshold cannot be taken as given never apply and the next rule
// decides; attribute values past 32 bits count as the largest value, never wrapped.
TEST(DiskjudgeProgram, UnusablePatternsAndNumbersAreNeverWrappedOrFatal)
{
    // If this pattern were applied it would match the model and 60 above 1 would give ERROR, so OK
    // shows that the fallback decided.
    const std::string nested = std::string(20000, '(') + "Hitachi" + std::string(20000, ')');
    std::string overlong;  // matches any model, 3000 characters
    // Each round adds 10 characters, so the pattern ends at exactly 3000.
    while (overlong.size() < 3000)
        overlong += "(Hitachi)?";
    struct Case {
        const char *name;
        std::string rule;      // tried first
        std::string fallback;  // decides when the first rule does not apply
        std::string value;     // --attribute-value of x, or empty
        std::string raw;       // --attribute-rawvalue of x, or empty
        const char *verdict;
    };
    // 60 is not above 1000, so the fallback says OK wherever the first rule is passed over.
    const std::string fallbackOk = rule(".", "x", "value", "gt", "1000");
    // The numbers are chosen so that wrapping would change the verdict. A threshold of 2^32 would
    // wrap to 0 and -1 to 4294967295, both making 60 faulty. The value 4294967297 would wrap to 1,
    // below 100, but as the largest value it is OK. The raw value 4294967298 would wrap to 2; held
    // at 4294967295 its low 15 bits are 32767, above 32766.
    const std::vector<Case> cases = {
        {"20000 nested groups", rule(nested, "x", "value", "gt", "1"), fallbackOk, "60", "", "OK\n"},
        {"repetitions past what compiles", rule("(((a?){100}){100}){100}", "x", "value", "gt", "1"), fallbackOk,
         "60", "", "OK\n"},
        {"overlong pattern", rule(overlong, "x", "value", "gt", "1"), fallbackOk, "60", "", "OK\n"},
        {"a few groups and repetitions still apply", rule("^(hit(a|o)chi) +HD[T]{1,2}[[:digit:]]+", "x", "value", "gt", "1"),
         fallbackOk, "60", "", "ERROR\n"},
        {"gt 2^32", rule(".", "x", "value", "gt", "4294967296"), fallbackOk, "60", "", "OK\n"},
        {"lt -1", rule(".", "x", "value", "lt", "-1"), fallbackOk, "60", "", "OK\n"},
        {"lt overlong", rule(".", "x", "value", "lt", "99999999999999999999"), fallbackOk, "60", "", "OK\n"},
        {"gt with trailing text", rule(".", "x", "value", "gt", "12abc"), fallbackOk, "60", "", "OK\n"},
        {"gt with a sign", rule(".", "x", "value", "gt", "+12"), fallbackOk, "60", "", "OK\n"},
        {"lt 2^32-1 applies", rule(".", "x", "value", "lt", "4294967295"), fallbackOk, "60", "", "ERROR\n"},
        {"leading zeros are decimal", rule(".", "x", "value", "gt", "0059"), fallbackOk, "60", "", "ERROR\n"},
        {"value 2^32+1 is the largest", rule(".", "x", "value", "lt", "100"), fallbackOk, "4294967297", "", "OK\n"},
        {"value 2^32-1 kept", rule(".", "x", "value", "gt", "4294967294"), fallbackOk, "4294967295", "", "ERROR\n"},
        {"overlong value is the largest", rule(".", "x", "value", "lt", "4294967295"), fallbackOk,
         "123456789012345678901234567890", "", "OK\n"},
        {"raw past 32 bits keeps the largest low 15 bits", rule(".", "x", "raw_value", "gt", "32766"), fallbackOk, "",
         "4294967298", "ERROR\n"},
        {"raw within 32 bits keeps its low 15 bits", rule(".", "x", "raw_value", "gt", "2"), fallbackOk, "", "131074",
         "OK\n"},
    };
    for (const Case &c : cases) {
        // The missing override file is accepted, so the generated file alone supplies the rules,
        // in the order rule, fallback.
        std::vector<std::string> args{"--rules-file=/nonexistent", "--default-rules-file=" + rulesFile({c.rule, c.fallback}),
                                      "--device-model=" + std::string(kModel), "--attribute-name=x"};
        // An empty text leaves the option out, so the raw rows describe an attribute that has no
        // value.
        if (!c.value.empty())
            args.push_back("--attribute-value=" + c.value);
        if (!c.raw.empty())
            args.push_back("--attribute-rawvalue=" + c.raw);
        testsupport::RunResult r = run(args);
        EXPECT_EQ(r.out, c.verdict) << c.name << " (status " << r.status << ")";
    }
}

}  // namespace

namespace {

// Patterns and thresholds at the edges of what is taken: exactly at a limit the rule
// applies, one past it the next rule decides.
TEST(DiskjudgeProgram, PatternAndThresholdLimitsAreExact)
{
    const auto nested = [](int depth) { return std::string(depth, '(') + "Hitachi" + std::string(depth, ')'); };
    // Each "x*" adds two characters and may match nothing, so the pattern grows to 7 + 2 * count
    // characters and still matches the model.
    const auto starred = [](int count) {  // "Hitachi" and `count` optional x's
        std::string p = "Hitachi";
        for (int i = 0; i < count; ++i)
            p += "x*";
        return p;
    };
    // 7 + 2 * 1020 is 2047, and the final "." makes 2048 while matching the blank after "Hitachi".
    // 7 + 2 * 1021 is 2049.
    const std::string at2048 = starred(1020) + ".", past2048 = starred(1021);
    ASSERT_EQ(at2048.size(), 2048u);
    ASSERT_EQ(past2048.size(), 2049u);
    struct Case {
        const char *name;
        std::string pattern, threshold, value, verdict;
    };
    // A bounded repetition counts as its upper bound: 7 letters and {0,4089} make 4096 parts,
    // {0,4090} makes 4097. Nested bounds multiply, so 70 * 70 is already past the limit, while
    // "{,}" multiplies nothing. Read as 16, the threshold 0x10 would make 60 faulty. In the last
    // row the value is held at 2^32-1, which is not above itself; the fallback would have said
    // ERROR.
    const std::vector<Case> cases = {
        {"depth 32", nested(32), "1", "60", "ERROR\n"},
        {"depth 33", nested(33), "1", "60", "OK\n"},
        {"2048 characters", at2048, "1", "60", "ERROR\n"},
        {"2049 characters", past2048, "1", "60", "OK\n"},
        {"4096 parts written out", "Hitachi.{0,4089}", "1", "60", "ERROR\n"},
        {"4097 parts written out", "Hitachi.{0,4090}", "1", "60", "OK\n"},
        // "{,m}" is compiled as "{0,m}", "{,}" as "*"
        {"4096 parts, no lower count", "Hitachi.{,4089}", "1", "60", "ERROR\n"},
        {"4097 parts, no lower count", "Hitachi.{,4090}", "1", "60", "OK\n"},
        {"nested, no lower counts", "Hitachi(a{,70}){,70}", "1", "60", "OK\n"},
        {"no counts at all", "Hitachi(a{,}){,}", "1", "60", "ERROR\n"},
        {"a hexadecimal threshold", ".", "0x10", "60", "OK\n"},
        {"blanks around a threshold", ".", " 10\n", "60", "ERROR\n"},
        {"nothing exceeds 2^32-1, not even a value past 32 bits", ".", "4294967295", "4294967301", "OK\n"},
    };
    for (const Case &c : cases) {
        // The fallback finds 60 good, so for that value ERROR means the rule under test applied.
        const std::string rules =
            rulesFile({rule(c.pattern, "x", "value", "gt", c.threshold), rule(".", "x", "value", "gt", "1000")});
        testsupport::RunResult r = run({"--rules-file=/nonexistent", "--default-rules-file=" + rules,
                                        "--device-model=" + std::string(kModel), "--attribute-name=x",
                                        "--attribute-value=" + c.value});
        EXPECT_EQ(r.out, c.verdict) << c.name << " (status " << r.status << ")";
    }
}

}  // namespace
