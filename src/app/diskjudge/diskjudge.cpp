// Device records, rule files and the judgement.
#include "diskjudge.h"

#include <mxml.h>
#include <regex.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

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

void listInit(struct list_head *head) { head->next = head->prev = head; }

void listAppend(struct list_head *head, struct list_head *link)
{
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

void listUnlink(struct list_head *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    listInit(link);
}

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
    if (limit)
        rule->threshold = static_cast<uint32_t>(strtoul(limit, nullptr, 10));
    if (type && strcasecmp(type, "lt") == 0)
        rule->comparison = SMART_LT;
    else if (type && strcasecmp(type, "gt") == 0)
        rule->comparison = SMART_GT;

    const char *result = firstText(element, "Result");
    if (result && strcasecmp(result, "DriveFaulty") == 0)
        rule->result = SMART_DRIVE_FAULTY;
    else if (result && strcasecmp(result, "DriveLinkFaulty") == 0)
        rule->result = SMART_DRIVE_LINK_FAULTY;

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
    if (mxmlGetType(node) == MXML_ELEMENT && strcmp(mxmlGetElement(node), name) == 0)
        return node;
    return mxmlFindElement(node, node, name, nullptr, nullptr, MXML_DESCEND);
}

bool patternMatches(const char *pattern, const char *model)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return false;
    bool match = regexec(&re, model, 0, nullptr, 0) == 0;
    regfree(&re);
    return match;
}

bool same(const char *a, const char *b) { return (a == nullptr && b == nullptr) || (a && b && strcmp(a, b) == 0); }

}  // namespace

SMART_DEVICE_T *smart_device_create(const char *model)
{
    auto *device = static_cast<SMART_DEVICE_T *>(calloc(1, sizeof(SMART_DEVICE_T)));
    if (device == nullptr)
        return nullptr;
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
    while (device->attributes.next != &device->attributes)
        smart_attr_free(entryOf<SMART_ATTR_T>(device->attributes.next));
    free(device->model);
    free(device);
}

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
    if (attr->link.next != nullptr)
        listUnlink(&attr->link);
    free(attr->name);
    free(attr);
}

struct list_head *smart_rule_list_create(void) { return list_head_create(); }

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

int smart_judge(const SMART_DEVICE_T *device, const struct list_head *rules)
{
    for (const struct list_head *l = rules->next; l != rules; l = l->next) {
        const SMART_RULE_T *rule = entryOf<SMART_RULE_T>(l);
        if (rule->comparison != SMART_LT && rule->comparison != SMART_GT)
            continue;
        if (!patternMatches(rule->pattern, device->model))
            continue;
        const SMART_ATTR_T *attr = nullptr;
        for (const struct list_head *a = device->attributes.next; a != &device->attributes; a = a->next) {
            const SMART_ATTR_T *candidate = entryOf<SMART_ATTR_T>(a);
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
        return rule->comparison == SMART_LT ? v < rule->threshold : v > rule->threshold;
    }
    return 0;
}
