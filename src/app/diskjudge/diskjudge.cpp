// Device records, rule files and the judgement.
#include "diskjudge.h"

#include <mxml.h>
#include <regex.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

// The regular-expression compiler descends once per nested group and once per state of a
// chain of optional parts, on the stack, and copies a repeated part once per repetition:
// a pattern longer than these limits, nesting deeper, or growing to more parts once its
// repetitions are written out, is not compiled and counts as not valid. Model patterns of
// the rule files are a few dozen characters with a group or two.
constexpr size_t MAX_PATTERN_LENGTH = 2048;
constexpr int MAX_PATTERN_DEPTH = 32;
// The counters in patternWithinLimits stop at this value plus one. "Too many" therefore stays
// distinguishable from the limit itself, and no sum or product of them can overflow 64 bits.
constexpr uint64_t MAX_PATTERN_PARTS = 4096;

// Steps back from the embedded link to the record that holds it, so T needs a member named link. A
// list head is not inside such a record: callers compare against the head before converting.
template <typename T>
T *entryOf(struct list_head *link)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(link) - offsetof(T, link));
}

template <typename T>
const T *entryOf(const struct list_head *link)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(link) - offsetof(T, link));
}

// An empty list is a head that points to itself, and every walk here ends on reaching the head
// again, not on a null pointer.
void listInit(struct list_head *head) { head->next = head->prev = head; }

void listAppend(struct list_head *head, struct list_head *link)
{
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

// Leaves the link pointing to itself, so unlinking it a second time changes nothing in the list it
// came from.
void listUnlink(struct list_head *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    listInit(link);
}

// Looks at direct children only and returns the first match. Text nodes between elements are
// skipped, because mxmlGetElement has a name only for elements.
mxml_node_t *child(mxml_node_t *parent, const char *name)
{
    for (mxml_node_t *n = mxmlGetFirstChild(parent); n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT && strcmp(mxmlGetElement(n), name) == 0)
            return n;
    }
    return nullptr;
}

// The first text item of the child element, or NULL.
const char *firstText(mxml_node_t *rule, const char *name)
{
    mxml_node_t *e = child(rule, name);
    return e ? get_string_from_child(e) : nullptr;
}

// A rule from one SMARTRule element, or NULL when it is incomplete.
SMART_RULE_T *ruleOf(mxml_node_t *element)
{
    // Zeroed memory matters here: the field, comparison and result constants start at 1, so 0
    // means "not recognised" in the completeness test below.
    auto *rule = static_cast<SMART_RULE_T *>(calloc(1, sizeof(SMART_RULE_T)));
    if (rule == nullptr)
        return nullptr;
    listInit(&rule->link);
    mxml_node_t *model = child(element, "DeviceModel");
    mxml_node_t *attribute = child(element, "AttributeName");
    if (model)
        rule->pattern = dup_string_from_child(model);
    if (attribute)
        rule->attribute = dup_string_from_child(attribute);

    const char *field = firstText(element, "AttributeField");
    if (field && strcasecmp(field, "value") == 0)
        rule->field = SMART_FIELD_VALUE;
    else if (field && strcasecmp(field, "raw_value") == 0)
        rule->field = SMART_FIELD_RAW;

    mxml_node_t *threshold = child(element, "Threshold");
    const char *limit = threshold ? get_string_from_child(threshold) : nullptr;
    const char *type = threshold ? mxmlElementGetAttr(threshold, "type") : nullptr;
    // A limit that is not a plain number leaves has_threshold at 0 without making the rule
    // incomplete. With "12x" the rule is still listed, and smart_judge passes over it.
    if (limit)
        rule->has_threshold = smart_threshold_from_text(limit, &rule->threshold);
    if (type && strcasecmp(type, "lt") == 0)
        rule->comparison = SMART_LT;
    else if (type && strcasecmp(type, "gt") == 0)
        rule->comparison = SMART_GT;

    const char *result = firstText(element, "Result");
    if (result && strcasecmp(result, "DriveFaulty") == 0)
        rule->result = SMART_DRIVE_FAULTY;
    else if (result && strcasecmp(result, "DriveLinkFaulty") == 0)
        rule->result = SMART_DRIVE_LINK_FAULTY;

    // Tests that the threshold text is present, not that it is usable. Unknown words for field,
    // type or result have left a 0 and drop the rule.
    bool complete = rule->pattern && rule->attribute && rule->field && limit && rule->comparison && rule->result;
    if (!complete) {
        smart_rule_free(rule);
        return nullptr;
    }
    return rule;
}

// The element named name: node itself or the first below it.
mxml_node_t *findElement(mxml_node_t *node, const char *name)
{
    // mxmlFindElement starts with the node after the one it is given, so the node itself has to be
    // tested first.
    if (mxmlGetType(node) == MXML_ELEMENT && strcmp(mxmlGetElement(node), name) == 0)
        return node;
    return mxmlFindElement(node, node, name, nullptr, nullptr, MXML_DESCEND);
}

// After a bracket expression's opening '[': its end, past the closing ']', or the end of
// the text. A leading '^' and a leading ']' are members, and so is everything inside "[:",
// "[." or "[=" up to its closing pair.
const char *bracketEnd(const char *p)
{
    if (*p == '^')
        ++p;
    // In "[]a]" the first ']' is skipped here, so the loop stops at the second one. Without this
    // step the expression would seem to end at once and "a]" would be counted as separate parts.
    if (*p == ']')
        ++p;
    while (*p && *p != ']') {
        if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            const char close[3] = {p[1], ']', '\0'};
            // For "[[:digit:]]" this finds ":]" and resumes at the outer ']'. If the closing pair
            // is absent, the rest of the text counts as inside the brackets.
            const char *end = strstr(p + 2, close);
            p = end ? end + 2 : p + strlen(p);
        } else {
            ++p;
        }
    }
    return *p ? p + 1 : p;
}

// At an interval's opening '{': the largest count it asks for ("{n}", "{n,}" counted as
// n + 1, "{n,m}"; a missing n is 0, as the compiler reads "{,m}" and "{,}") and its end
// past the '}'. 0 when it is not a well-formed interval.
uint64_t intervalCount(const char *p, const char **end)
{
    uint64_t low = 0, high = 0;
    bool digits = false, comma = false, highDigits = false;
    for (++p; (*p >= '0' && *p <= '9') || *p == ','; ++p) {
        if (*p == ',') {
            if (comma)
                return 0;
            comma = true;
            continue;
        }
        uint64_t &n = comma ? high : low;
        // Held at one above the limit, so a long run of digits cannot overflow, while the count
        // still reads as too large.
        n = std::min<uint64_t>(n * 10 + uint64_t(*p - '0'), MAX_PATTERN_PARTS + 1);
        (comma ? highDigits : digits) = true;
    }
    if (*p != '}' || !(digits || comma))
        return 0;
    *end = p + 1;
    // "{3}" gives 3, "{3,}" gives 4, "{2,5}" gives 5 and "{,}" gives 1. "{0}" gives 0 as well, so
    // the caller counts its characters as ordinary parts.
    return !comma ? low : highDigits ? std::max(low, high) : low + 1;
}

// True when the extended regular expression stays within the limits above.
bool patternWithinLimits(const char *pattern)
{
    // strnlen reads at most one character past the limit, so a huge pattern is turned down without
    // being scanned to its end.
    if (strnlen(pattern, MAX_PATTERN_LENGTH + 1) > MAX_PATTERN_LENGTH)
        return false;
    // Parts written out so far in each open group, and the parts of the latest atom or
    // group, which a repetition copies.
    uint64_t parts[MAX_PATTERN_DEPTH + 1] = {0};
    int depth = 0;
    uint64_t last = 0;
    const auto grow = [](uint64_t a, uint64_t b) { return std::min(a + b, MAX_PATTERN_PARTS + 1); };
    for (const char *p = pattern; *p;) {
        uint64_t copies = 1;
        if (*p == '(') {
            if (++depth > MAX_PATTERN_DEPTH)
                return false;
            // An earlier group at the same depth may have left its count in this slot. Clearing
            // last as well means a repetition directly after '(' has nothing to copy.
            parts[depth] = 0;
            last = 0;
            ++p;
            continue;
        }
        // The closed group becomes one atom costing its own parts plus one; that sum is added to
        // the enclosing level and is what a following repetition multiplies. A ')' with no open
        // group falls through to the last branch as an ordinary character.
        if (*p == ')' && depth > 0) {
            last = grow(parts[depth], 1);
            --depth;
            parts[depth] = grow(parts[depth], last);
            ++p;
        } else if (*p == '+') {
            // For "(ab)+" the group costs 2 + 1 = 3, and the second copy brings the level to 6.
            copies = 2;  // compiled as the part followed by its starred copy
            ++p;
        } else if (*p == '{') {
            const char *end = p;
            copies = intervalCount(p, &end);
            // Not an interval, so the '{' counts as one literal part and reading goes on with the
            // character after it.
            if (copies == 0) {
                copies = 1;
                last = 1;
                parts[depth] = grow(parts[depth], 1);
                ++p;
            } else {
                p = end;
            }
        } else if (*p == '*' || *p == '?' || *p == '|') {
            // These add no parts of their own. They leave last alone, so an interval after a '*'
            // still multiplies the atom before it.
            ++p;
        } else {
            // An escape takes two characters and a bracket expression its whole length, each as
            // one part. A lone backslash at the end advances by one only, so the terminator is not
            // stepped over.
            p = *p == '\\' ? (p[1] ? p + 2 : p + 1) : *p == '[' ? bracketEnd(p + 1) : p + 1;
            last = 1;
            parts[depth] = grow(parts[depth], 1);
        }
        // One copy is already in parts, so only copies - 1 are added; last takes the full product
        // so that stacked repetitions multiply. "a{100}{100}" reaches 100, then adds 9900, held at
        // 4097, and is refused.
        if (copies > 1) {
            const uint64_t added = std::min(last * (copies - 1), MAX_PATTERN_PARTS + 1);
            parts[depth] = grow(parts[depth], added);
            last = std::min(last * copies, MAX_PATTERN_PARTS + 1);
        }
        if (parts[depth] > MAX_PATTERN_PARTS)
            return false;
    }
    // Groups still open at the end were not folded into their enclosing level, so all levels up to
    // the current depth are added together.
    uint64_t total = 0;
    for (int i = 0; i <= depth; ++i)
        total = grow(total, parts[i]);
    return total <= MAX_PATTERN_PARTS;
}

// The match is a search, not anchored: a pattern without '^' and '$' fits anywhere in the model
// name. The limits must be checked before regcomp, since compiling is the costly step. A pattern
// that is refused or does not compile matches no model.
bool patternMatches(const char *pattern, const char *model)
{
    if (!patternWithinLimits(pattern))
        return false;
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return false;
    bool match = regexec(&re, model, 0, nullptr, 0) == 0;
    regfree(&re);
    return match;
}

// Two missing strings are equal, and a missing one differs from an empty one. The comparison is
// case-sensitive.
bool same(const char *a, const char *b) { return (a == nullptr && b == nullptr) || (a && b && strcmp(a, b) == 0); }

}  // namespace

SMART_DEVICE_T *smart_device_create(const char *model)
{
    auto *device = static_cast<SMART_DEVICE_T *>(calloc(1, sizeof(SMART_DEVICE_T)));
    if (device == nullptr)
        return nullptr;
    // The head must point to itself before attributes are appended or the device is freed, as both
    // follow its pointers.
    listInit(&device->attributes);
    device->model = strdup(model ? model : "");
    if (device->model == nullptr) {
        free(device);
        return nullptr;
    }
    return device;
}

void smart_device_free(SMART_DEVICE_T *device)
{
    if (device == nullptr)
        return;
    // smart_attr_free unlinks the record, which moves the head on to the next one; that is what
    // ends this loop.
    while (device->attributes.next != &device->attributes)
        smart_attr_free(entryOf<SMART_ATTR_T>(device->attributes.next));
    free(device->model);
    free(device);
}

// The device owns the new attribute. Both has_ flags start at 0, so smart_judge ignores the
// attribute for a field until the caller stores a value and sets the flag.
SMART_ATTR_T *smart_device_add_attribute(SMART_DEVICE_T *device, const char *name)
{
    auto *attr = static_cast<SMART_ATTR_T *>(calloc(1, sizeof(SMART_ATTR_T)));
    if (attr == nullptr)
        return nullptr;
    attr->name = strdup(name ? name : "");
    if (attr->name == nullptr) {
        free(attr);
        return nullptr;
    }
    listAppend(&device->attributes, &attr->link);
    return attr;
}

void smart_attr_free(SMART_ATTR_T *attr)
{
    if (attr == nullptr)
        return;
    // A null link means the record was not put in a list. A listed one is taken out first, so its
    // neighbours do not keep pointers to freed memory.
    if (attr->link.next != nullptr)
        listUnlink(&attr->link);
    free(attr->name);
    free(attr);
}

struct list_head *smart_rule_list_create(void) { return list_head_create(); }

// Frees the listed rules and then the head itself, so the list pointer is invalid afterwards.
void smart_rule_list_free(struct list_head *rules)
{
    if (rules == nullptr)
        return;
    while (rules->next != rules)
        smart_rule_free(entryOf<SMART_RULE_T>(rules->next));
    free(rules);
}

void smart_rule_free(SMART_RULE_T *rule)
{
    if (rule == nullptr)
        return;
    if (rule->link.next != nullptr)
        listUnlink(&rule->link);
    free(rule->pattern);
    free(rule->attribute);
    free(rule);
}

// Rules go after those already in the list, so the order in which files are loaded decides which
// rule smart_judge meets first.
int smart_rules_load(struct list_head *rules, const char *path)
{
    FILE *file = safe_file_fopen_read(path);  // regular files only, never waited on
    if (file == nullptr)
        return -1;
    mxml_node_t *tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
    fclose(file);
    if (tree == nullptr)
        return -1;
    mxml_node_t *top = findElement(tree, "HDDThreshold");
    // A parsed file without HDDThreshold or HDDRuleList adds nothing and still counts as loaded:
    // the result is 0, not -1.
    mxml_node_t *list = top ? mxmlFindElement(top, top, "HDDRuleList", nullptr, nullptr, MXML_DESCEND) : nullptr;
    for (mxml_node_t *n = list ? mxmlGetFirstChild(list) : nullptr; n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) != MXML_ELEMENT || strcmp(mxmlGetElement(n), "SMARTRule") != 0)
            continue;
        if (SMART_RULE_T *rule = ruleOf(n))
            listAppend(rules, &rule->link);
    }
    mxmlDelete(tree);
    return 0;
}

// Threshold and result are not compared, so two rules that differ only in their limit count as the
// same.
int smart_rule_exists(const struct list_head *rules, const SMART_RULE_T *rule)
{
    for (const struct list_head *l = rules->next; l != rules; l = l->next) {
        const SMART_RULE_T *r = entryOf<SMART_RULE_T>(l);
        if (same(r->pattern, rule->pattern) && same(r->attribute, rule->attribute) && r->field == rule->field &&
            r->comparison == rule->comparison)
            return 1;
    }
    return 0;
}

uint32_t smart_value_from_text(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t number = 0;
    bool outside = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once the number is out of range it is no longer multiplied, so the 64-bit total cannot
        // overflow however many digits follow.
        if (!outside) {
            number = number * 10 + uint64_t(*p - '0');
            outside = number > UINT32_MAX;
        }
    }
    // "-5" and "4294967296" both give the largest value, while "-0" gives 0 and "098" gives 98, as
    // digits are read in decimal.
    if (outside || (negative && number != 0))
        return UINT32_MAX;
    return static_cast<uint32_t>(number);
}

int smart_threshold_from_text(const char *text, uint32_t *threshold)
{
    uint64_t number = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + uint64_t(*p - '0');
        // Leaving at the first excess also keeps the 64-bit number from overflowing on long input.
        if (number > UINT32_MAX)
            return 0;
    }
    // Rejects empty text and anything besides digits, so "+5" and "10 " both fail, unlike in
    // smart_value_from_text.
    if (p == text || *p != '\0')
        return 0;
    *threshold = static_cast<uint32_t>(number);
    return 1;
}

// The first rule that has a usable threshold, matches the model and finds its attribute with the
// wanted field decides alone. Even when it finds the disk sound, later rules are not consulted, so
// specific rules must come before general ones.
int smart_judge(const SMART_DEVICE_T *device, const struct list_head *rules)
{
    for (const struct list_head *l = rules->next; l != rules; l = l->next) {
        const SMART_RULE_T *rule = entryOf<SMART_RULE_T>(l);
        if (!rule->has_threshold || (rule->comparison != SMART_LT && rule->comparison != SMART_GT))
            continue;
        if (!patternMatches(rule->pattern, device->model))
            continue;
        const SMART_ATTR_T *attr = nullptr;
        for (const struct list_head *a = device->attributes.next; a != &device->attributes; a = a->next) {
            const SMART_ATTR_T *candidate = entryOf<SMART_ATTR_T>(a);
            // With several attributes of the same name, the earliest added is used, even if only a
            // later one carries the wanted field.
            if (strcasecmp(candidate->name, rule->attribute) == 0) {
                attr = candidate;
                break;
            }
        }
        if (attr == nullptr)
            continue;
        bool has = rule->field == SMART_FIELD_VALUE ? attr->has_value : attr->has_raw;
        if (!has)
            continue;
        uint32_t v = rule->field == SMART_FIELD_VALUE ? attr->value : attr->raw;
        // Both comparisons are strict: against a "lt" threshold of 100, a value of 98 is faulty
        // and 100 is not.
        return rule->comparison == SMART_LT ? v < rule->threshold : v > rule->threshold;
    }
    return 0;
}
