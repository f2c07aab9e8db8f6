#!/usr/bin/env python3
"""Checks of the catalogue loader, and of the compiled description table against the data file.

    test_catalogue.py <generator directory> <catalogue_dump program>
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
GENERATOR_DIR, DUMP = sys.argv[1], sys.argv[2]
sys.path.insert(0, GENERATOR_DIR)
import catalogue  # noqa: E402

DATA = os.path.join(GENERATOR_DIR, "messages.def")

PRELUDE = """
enum SystemSettings
    1 SYSTEMSETTINGS_A
    2 SYSTEMSETTINGS_B
enum Colour
    0 COLOUR_RED "red"
    1 COLOUR_BLUE
nested Pair_10 size=5
    0 flag bool 1
    1 value int 1
"""

GOOD_RECORD = """
record GoodMessage_10 type=1000 version=10 size=9 group=2 duplicates=allowed key=index throttle=0 printer=fields
    0 index int 1
    4 pair Pair_10 1
"""


def load_text(text):
    with tempfile.NamedTemporaryFile("w", suffix=".def", delete=False) as f:
        f.write(text)
    try:
        return catalogue.load(f.name)
    finally:
        os.unlink(f.name)


class LoaderTest(unittest.TestCase):
    def test_a_small_catalogue_loads(self):
        cat = load_text(PRELUDE + GOOD_RECORD)
        r = cat.record("GoodMessage_10")
        self.assertEqual((r.type_id, r.version, r.size, r.group), (1000, 10, 9, 2))
        self.assertTrue(r.duplicates_allowed)
        self.assertEqual(r.key_fields, ["index"])
        self.assertEqual([(f.name, f.offset, f.kind, f.size) for f in r.fields],
                         [("index", 0, "base", 4), ("pair", 4, "nested", 5)])
        self.assertEqual(cat.enumeration("Colour").default.name, "COLOUR_RED")
        self.assertEqual(cat.enumeration("Colour").enumerators[0].text, "red")
        self.assertIs(cat.find(1000, 10), r)

    def test_faults_name_their_line(self):
        head = "record BadMessage_10 type=1001 version=10 "
        cases = {
            "gap between fields": head + "size=8 group=- duplicates=allowed key=- throttle=0 printer=fields\n"
                                         "    0 a int 1\n    5 b int 1\n",
            "size differs from fields": head + "size=6 group=- duplicates=allowed key=- throttle=0 printer=fields\n"
                                               "    0 a int 1\n",
            "field-less record not 1 byte": head + "size=0 group=- duplicates=allowed key=- throttle=0 printer=fields\n",
            "unknown type": head + "size=4 group=- duplicates=allowed key=- throttle=0 printer=fields\n"
                                   "    0 a long 1\n",
            "key field missing": head + "size=4 group=- duplicates=allowed key=b throttle=0 printer=fields\n"
                                        "    0 a int 1\n",
            "key field is text": head + "size=4 group=- duplicates=allowed key=a throttle=0 printer=fields\n"
                                        "    0 a char 4\n",
            "group not a settings bit": head + "size=4 group=3 duplicates=allowed key=- throttle=0 printer=fields\n"
                                               "    0 a int 1\n",
            "bad duplicate policy": head + "size=4 group=- duplicates=open key=- throttle=0 printer=fields\n"
                                           "    0 a int 1\n",
            "version differs from name": "record BadMessage_10 type=1001 version=20 size=4 group=- "
                                         "duplicates=allowed key=- throttle=0 printer=fields\n    0 a int 1\n",
            "same type and version": GOOD_RECORD.replace("GoodMessage_10", "OtherMessage_10"),
            "missing attribute": head + "size=4 group=- duplicates=allowed key=- printer=fields\n    0 a int 1\n",
            "nested used before definition": head + "size=4 group=- duplicates=allowed key=- throttle=0 "
                                                    "printer=fields\n    0 a Later_10 1\nnested Later_10 size=4\n"
                                                    "    0 x int 1\n",
            "enumerator defined twice": "enum Other\n    0 COLOUR_RED\n",
            "enumeration default not lowest": "enum Other\n    3 OTHER_A\n    1 OTHER_B\n",
            "name defined twice": "enum Colour\n    0 COLOUR_GREEN\n",
        }
        for what, text in cases.items():
            with self.subTest(what):
                with self.assertRaises(catalogue.CatalogueError) as ctx:
                    load_text(PRELUDE + GOOD_RECORD + text)
                self.assertRegex(str(ctx.exception), r"\.def:\d+: ")

    def test_the_catalogue_data_file_loads(self):
        cat = catalogue.load(DATA)
        self.assertEqual(len(cat.records), 137)
        self.assertEqual(len(cat.nested), 16)
        self.assertEqual(len(cat.field_enumerations()), 53)
        self.assertEqual(sorted(r.name for r in cat.records if r.silent_printer), sorted([
            "WMEnableRequestMessage_10", "SecurityStatusMessage_10", "SignatureVerificationRequestMessage_10",
            "SignatureVerificationResponseMessage_10", "DeviceSecurityStatusMessage_10",
            "ProposedVeltoConfigMessage_10", "VeltoConfigValidationResultMessage_10",
            "ResetWatermarkingDSPMessage_10", "CenterChannelBypassMessage_10"]))
        # The two layouts given as "the same as" another are written out field by field.
        for copy, original in (("LocalEQConfigMessage_20", "LocalEQConfigMessage_10"),
                               ("MacroConfigurationMessage_30", "MacroConfigurationMessage_20")):
            a, b = cat.record(copy), cat.record(original)
            self.assertEqual([(f.name, f.offset, f.type, f.count) for f in a.fields],
                             [(f.name, f.offset, f.type, f.count) for f in b.fields])


class DumpTest(unittest.TestCase):
    def test_compiled_table_matches_the_data_file(self):
        cat = catalogue.load(DATA)
        expected = []

        def fields(s):
            for f in s.fields:
                expected.append("    %d %s %s %d" % (f.offset, f.name, f.type, f.count))

        for r in sorted(cat.records, key=lambda r: (r.type_id, r.version)):
            expected.append("%d %d %s size=%d group=%s duplicates=%s key=%s" % (
                r.type_id, r.version, r.name, r.size, "-" if r.group is None else r.group,
                "allowed" if r.duplicates_allowed else "suppressed",
                "_".join([str(r.type_id)] + r.key_fields)))
            fields(r)
        for n in cat.nested:
            expected.append("nested %s size=%d" % (n.name, n.size))
            fields(n)
        out = subprocess.run([DUMP], check=True, capture_output=True, text=True).stdout
        self.assertEqual(out.splitlines(), expected)

    def test_a_dump_that_cannot_be_written_fails(self):
        with open("/dev/full", "w") as full:
            run = subprocess.run([DUMP], stdout=full, stderr=subprocess.PIPE, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("could not write the dump", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
