/*
 * diskjudge: decides from a disk's SMART attributes, against threshold rules kept in XML
 * rule files, whether the disk is failing.
 */
#ifndef DISKJUDGE_H
#define DISKJUDGE_H

#include <stdint.h>

#include "dcinema-toolkit/list_head.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISKJUDGE_RULES_FILE "/quorin/etc/hddthreshold.xml"
#define DISKJUDGE_DEFAULT_RULES_FILE "/quorin/share/qrndiag/hddthreshold.xml"
#define SMART_RAW_MASK 0x7FFFu /* raw values keep their low 15 bits */

enum { SMART_FIELD_VALUE = 1, SMART_FIELD_RAW = 2 };
enum { SMART_LT = 1, SMART_GT = 2 };
enum { SMART_DRIVE_FAULTY = 1, SMART_DRIVE_LINK_FAULTY = 2 };

typedef struct SMART_ATTR {
    struct list_head link;
    char *name;
    int has_value;
    uint32_t value;
    int has_raw;
    uint32_t raw;
} SMART_ATTR_T;

typedef struct SMART_DEVICE {
    char *model;
    struct list_head attributes; /* SMART_ATTR_T, in command-line order */
} SMART_DEVICE_T;

typedef struct SMART_RULE {
    struct list_head link;
    char *pattern;   /* extended regular expression over the model, case-insensitive */
    char *attribute; /* compared case-insensitively */
    int field;       /* SMART_FIELD_VALUE or SMART_FIELD_RAW */
    uint32_t threshold;
    int has_threshold; /* Threshold's text is an unsigned 32-bit decimal; else the rule never applies */
    int comparison;  /* SMART_LT or SMART_GT */
    int result;      /* SMART_DRIVE_FAULTY or SMART_DRIVE_LINK_FAULTY */
} SMART_RULE_T;

/* Device record for model; NULL when memory runs out. Freed with smart_device_free. */
SMART_DEVICE_T *smart_device_create(const char *model);
void smart_device_free(SMART_DEVICE_T *device);
/* Appends an attribute (no values yet); returns it, or NULL when memory runs out. */
SMART_ATTR_T *smart_device_add_attribute(SMART_DEVICE_T *device, const char *name);
void smart_attr_free(SMART_ATTR_T *attr);

/* Empty rule list (a head); NULL when memory runs out. */
struct list_head *smart_rule_list_create(void);
void smart_rule_list_free(struct list_head *rules);
void smart_rule_free(SMART_RULE_T *rule);
/* Appends the complete rules of the file in document order. 0, or -1 when the file cannot
 * be opened or parsed. */
int smart_rules_load(struct list_head *rules, const char *path);
/* 1 when a rule with the same pattern, attribute name, field and comparison is listed. */
int smart_rule_exists(const struct list_head *rules, const SMART_RULE_T *rule);
/* An attribute value from its decimal text (leading blanks and a sign allowed, parsing
 * stops at the first other character, no digits give 0). A number outside the unsigned
 * 32-bit range, a negative one included, gives the largest value: it is never wrapped. */
uint32_t smart_value_from_text(const char *text);
/* 1, with the number in *threshold, when text is an unsigned 32-bit decimal: one or more
 * digits and nothing else, at most 4294967295. Else 0, and *threshold is left alone. */
int smart_threshold_from_text(const char *text, uint32_t *threshold);
/* 1 when the first applicable rule finds the disk faulty, else 0. */
int smart_judge(const SMART_DEVICE_T *device, const struct list_head *rules);

#ifdef __cplusplus
}
#endif

#endif
