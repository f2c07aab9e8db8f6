"""Loader of the bus message catalogue (messages.def).

Every generator that needs the record layouts imports this module and calls load():

    import catalogue
    cat = catalogue.load("messages.def")
    for rec in cat.records:            # in file order (type id, then version)
        print(rec.name, rec.type_id, rec.version, rec.size)
        for f in rec.fields:            # in declaration order
            print(f.offset, f.name, f.type, f.count, f.kind)

The loader checks the whole file before it returns: unknown types, offsets that do not
follow one another, sizes that differ from the sum of the fields, duplicate names or
(type id, version) pairs, key fields that are not single numbers. Any fault raises
CatalogueError naming the file and line, so a generator never works on a broken layout.
"""

from __future__ import annotations

import os
import re
import shlex
from dataclasses import dataclass, field as dc_field
from typing import Dict, List, Optional, Tuple

# Base field types: name in the data file -> (width in bytes, C++ type of the field).
# The appliance is 32-bit; its 4-byte `unsigned long` fields are uint32_t here.
BASE_TYPES: Dict[str, Tuple[int, str]] = {
    "int": (4, "int32_t"),
    "unsigned_int": (4, "uint32_t"),
    "unsigned_long": (4, "uint32_t"),
    "float": (4, "float"),
    "bool": (1, "bool"),
    "unsigned_char": (1, "unsigned char"),
    "char": (1, "char"),
}

ENUM_SIZE = 4  # every enumeration is stored as a signed 32-bit value

# Field kinds.
KIND_BASE = "base"      # a number, flag or byte (or an array of them)
KIND_TEXT = "text"      # a char array: text of at most `count` bytes
KIND_ENUM = "enum"      # an enumeration (or an array of them)
KIND_NESTED = "nested"  # a nested record (or an array of them)

# The settings-group enumeration; group= of a record names one of its values.
SETTINGS_ENUMERATION = "SystemSettings"


class CatalogueError(Exception):
    """A fault in the data file, with its file name and line number."""


@dataclass
class Enumerator:
    name: str
    value: int
    text: str  # short meaning, "" where the name says it all


@dataclass
class Enumeration:
    name: str
    enumerators: List[Enumerator]
    line: int

    @property
    def default(self) -> Enumerator:
        """The default of a field of this type: the first declared enumerator."""
        return self.enumerators[0]

    def value_of(self, enumerator_name: str) -> int:
        for e in self.enumerators:
            if e.name == enumerator_name:
                return e.value
        raise KeyError(enumerator_name)


@dataclass
class TextFunction:
    """A function that maps an enumeration value to a text ("" for all others)."""
    name: str
    enumeration: str
    texts: List[Tuple[int, str]]
    line: int


@dataclass
class Field:
    name: str
    offset: int
    type: str          # a BASE_TYPES key, an enumeration name or a nested record name
    count: int         # array length; for a text field its length in bytes
    kind: str          # KIND_BASE, KIND_TEXT, KIND_ENUM or KIND_NESTED
    element_size: int  # bytes of one element
    line: int

    @property
    def size(self) -> int:
        return self.element_size * self.count

    @property
    def is_array(self) -> bool:
        """True for an array of non-char elements (printed element by element)."""
        return self.kind != KIND_TEXT and self.count != 1


@dataclass
class Struct:
    """A nested record: packed fields, no type id."""
    name: str
    size: int
    fields: List[Field]
    line: int

    def field(self, name: str) -> Field:
        for f in self.fields:
            if f.name == name:
                return f
        raise KeyError(name)


@dataclass
class Record(Struct):
    """A bus record: a nested-record layout plus its identity and policies."""
    type_id: int = 0
    version: int = 0
    group: Optional[int] = None      # SystemSettings bit of group(); None: no group()
    duplicates_allowed: bool = False
    key_fields: List[str] = dc_field(default_factory=list)  # name key after the type id
    throttle: int = 0                # copies per second per name key, 0 = no limit
    silent_printer: bool = False     # the text printer writes nothing


@dataclass
class Catalogue:
    path: str
    enumerations: List[Enumeration]
    text_functions: List[TextFunction]
    nested: List[Struct]           # in file order; each uses only nested records above it
    records: List[Record]          # in file order

    def __post_init__(self) -> None:
        self._enums = {e.name: e for e in self.enumerations}
        self._nested = {n.name: n for n in self.nested}
        self._records = {r.name: r for r in self.records}
        self._by_id = {(r.type_id, r.version): r for r in self.records}

    def enumeration(self, name: str) -> Enumeration:
        return self._enums[name]

    def nested_record(self, name: str) -> Struct:
        return self._nested[name]

    def record(self, name: str) -> Record:
        return self._records[name]

    def find(self, type_id: int, version: int) -> Optional[Record]:
        return self._by_id.get((type_id, version))

    def versions(self, type_id: int) -> List[Record]:
        """All versions of one message, oldest first."""
        return sorted((r for r in self.records if r.type_id == type_id), key=lambda r: r.version)

    def field_enumerations(self) -> List[Enumeration]:
        """The enumerations that are the type of some field, in file order."""
        used = {f.type for s in self.nested + self.records for f in s.fields if f.kind == KIND_ENUM}
        return [e for e in self.enumerations if e.name in used]


_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
_RECORD_NAME = re.compile(r"^[A-Za-z0-9]+Message_(\d0)$")


class _Parser:
    def __init__(self, path: str) -> None:
        self.path = path
        self.enums: List[Enumeration] = []
        self.texts: List[TextFunction] = []
        self.nested: List[Struct] = []
        self.records: List[Record] = []
        self.names: Dict[str, int] = {}           # every type name -> line
        self.enumerator_names: Dict[str, int] = {}  # enumerators share one namespace
        self.block = None
        self.lineno = 0

    def fail(self, message: str, line: Optional[int] = None) -> None:
        raise CatalogueError("%s:%d: %s" % (self.path, line or self.lineno, message))

    def int_of(self, text: str, what: str) -> int:
        try:
            return int(text, 0)
        except ValueError:
            self.fail("%s is not a number: %r" % (what, text))
        return 0

    def new_name(self, name: str) -> None:
        if not _NAME.match(name):
            self.fail("bad name %r" % name)
        if name in self.names or name in BASE_TYPES:
            self.fail("%s is defined twice (first at line %d)" % (name, self.names.get(name, 0)))
        self.names[name] = self.lineno

    def attributes(self, words: List[str], required: List[str]) -> Dict[str, str]:
        attrs: Dict[str, str] = {}
        for w in words:
            key, sep, value = w.partition("=")
            if not sep or not value:
                self.fail("expected key=value, found %r" % w)
            if key not in required:
                self.fail("unknown attribute %r" % key)
            if key in attrs:
                self.fail("attribute %r given twice" % key)
            attrs[key] = value
        missing = [k for k in required if k not in attrs]
        if missing:
            self.fail("missing attribute(s): %s" % ", ".join(missing))
        return attrs

    def split(self, text: str) -> List[str]:
        try:
            return shlex.split(text, posix=True)
        except ValueError as e:
            self.fail(str(e))
        return []

    # Block headers.

    def start(self, words: List[str]) -> None:
        kind = words[0]
        if kind == "enum":
            if len(words) != 2:
                self.fail("expected: enum <Name>")
            self.new_name(words[1])
            self.block = Enumeration(words[1], [], self.lineno)
            self.enums.append(self.block)
        elif kind == "text":
            if len(words) != 3:
                self.fail("expected: text <function> <Enumeration>")
            self.new_name(words[1])
            if words[2] not in {e.name for e in self.enums}:
                self.fail("unknown enumeration %r" % words[2])
            self.block = TextFunction(words[1], words[2], [], self.lineno)
            self.texts.append(self.block)
        elif kind == "nested":
            if len(words) < 2:
                self.fail("expected: nested <Name> size=<bytes>")
            self.new_name(words[1])
            attrs = self.attributes(words[2:], ["size"])
            self.block = Struct(words[1], self.int_of(attrs["size"], "size"), [], self.lineno)
            self.nested.append(self.block)
        elif kind == "record":
            self.start_record(words)
        else:
            self.fail("unknown block %r" % kind)

    def start_record(self, words: List[str]) -> None:
        if len(words) < 2:
            self.fail("expected: record <Name> type=... version=...")
        name = words[1]
        self.new_name(name)
        attrs = self.attributes(words[2:], ["type", "version", "size", "group", "duplicates",
                                            "key", "throttle", "printer"])
        version = self.int_of(attrs["version"], "version")
        m = _RECORD_NAME.match(name)
        if not m or int(m.group(1)) != version:
            self.fail("record name %r does not end in _%d" % (name, version))
        group = None
        if attrs["group"] != "-":
            group = self.int_of(attrs["group"], "group")
        if attrs["duplicates"] not in ("allowed", "suppressed"):
            self.fail("duplicates must be allowed or suppressed, not %r" % attrs["duplicates"])
        if attrs["printer"] not in ("fields", "silent"):
            self.fail("printer must be fields or silent, not %r" % attrs["printer"])
        keys = [] if attrs["key"] == "-" else attrs["key"].split(",")
        throttle = self.int_of(attrs["throttle"], "throttle")
        if throttle < 0:
            self.fail("throttle must not be negative")
        self.block = Record(name, self.int_of(attrs["size"], "size"), [], self.lineno,
                            type_id=self.int_of(attrs["type"], "type"), version=version,
                            group=group, duplicates_allowed=attrs["duplicates"] == "allowed",
                            key_fields=keys, throttle=throttle,
                            silent_printer=attrs["printer"] == "silent")
        self.records.append(self.block)

    # Block members.

    def member(self, text: str) -> None:
        b = self.block
        if b is None:
            self.fail("indented line outside a block")
        words = self.split(text)
        if isinstance(b, Enumeration):
            if len(words) not in (2, 3):
                self.fail("expected: <value> <ENUMERATOR> [\"text\"]")
            value = self.int_of(words[0], "enumerator value")
            name = words[1]
            if not _NAME.match(name):
                self.fail("bad enumerator name %r" % name)
            if name in self.enumerator_names:
                self.fail("enumerator %s is defined twice (first at line %d)"
                          % (name, self.enumerator_names[name]))
            if any(e.value == value for e in b.enumerators):
                self.fail("value %d is given twice in %s" % (value, b.name))
            if not -2**31 <= value < 2**31:
                self.fail("value %d does not fit 32 bits" % value)
            self.enumerator_names[name] = self.lineno
            b.enumerators.append(Enumerator(name, value, words[2] if len(words) == 3 else ""))
        elif isinstance(b, TextFunction):
            if len(words) != 2:
                self.fail("expected: <value> \"text\"")
            value = self.int_of(words[0], "value")
            if any(v == value for v, _ in b.texts):
                self.fail("value %d is given twice in %s" % (value, b.name))
            b.texts.append((value, words[1]))
        else:
            self.field(b, words)

    def field(self, s: Struct, words: List[str]) -> None:
        if len(words) != 4:
            self.fail("expected: <offset> <field> <type> <count>")
        offset = self.int_of(words[0], "offset")
        name, type_name = words[1], words[2]
        count = self.int_of(words[3], "count")
        if not _NAME.match(name):
            self.fail("bad field name %r" % name)
        if any(f.name == name for f in s.fields):
            self.fail("field %s is given twice in %s" % (name, s.name))
        if count < 1:
            self.fail("count of %s must be at least 1" % name)
        if type_name in BASE_TYPES:
            kind = KIND_TEXT if type_name == "char" else KIND_BASE
            element = BASE_TYPES[type_name][0]
        elif type_name in {e.name for e in self.enums}:
            kind, element = KIND_ENUM, ENUM_SIZE
        elif type_name in {n.name for n in self.nested}:
            kind = KIND_NESTED
            element = next(n.size for n in self.nested if n.name == type_name)
        else:
            self.fail("unknown type %r of field %s (nested records must be defined above their use)"
                      % (type_name, name))
        expected = s.fields[-1].offset + s.fields[-1].size if s.fields else 0
        if offset != expected:
            self.fail("field %s of %s at offset %d, expected %d (records are packed)"
                      % (name, s.name, offset, expected))
        s.fields.append(Field(name, offset, type_name, count, kind, element, self.lineno))

    # Whole-block checks.

    def finish_block(self) -> None:
        b = self.block
        self.block = None
        if b is None:
            return
        if isinstance(b, Enumeration):
            if not b.enumerators:
                self.fail("enumeration %s has no enumerators" % b.name, b.line)
            if b.default.value != min(e.value for e in b.enumerators):
                self.fail("the first enumerator of %s must have its lowest value" % b.name, b.line)
        elif isinstance(b, Struct):
            used = sum(f.size for f in b.fields)
            if b.fields and used != b.size:
                self.fail("%s is %d bytes but its fields take %d" % (b.name, b.size, used), b.line)
            if not b.fields and b.size != 1:
                self.fail("%s has no fields, so its size is 1, not %d" % (b.name, b.size), b.line)
            if isinstance(b, Record):
                self.check_record(b)

    def check_record(self, r: Record) -> None:
        for key in r.key_fields:
            try:
                f = r.field(key)
            except KeyError:
                self.fail("key field %s is not a field of %s" % (key, r.name), r.line)
            if f.count != 1 or f.type not in ("int", "unsigned_int") and f.kind != KIND_ENUM:
                self.fail("key field %s of %s must be one int, unsigned_int or enumeration"
                          % (key, r.name), r.line)
        for other in self.records[:-1]:
            if (other.type_id, other.version) == (r.type_id, r.version):
                self.fail("%s has the type id and version of %s" % (r.name, other.name), r.line)

    def finish(self) -> Catalogue:
        settings = next((e for e in self.enums if e.name == SETTINGS_ENUMERATION), None)
        if settings is None:
            self.fail("the enumeration %s is missing" % SETTINGS_ENUMERATION)
        bits = {e.value for e in settings.enumerators}
        for r in self.records:
            if r.group is not None and r.group not in bits:
                self.fail("group %d of %s is not a %s value" % (r.group, r.name, SETTINGS_ENUMERATION),
                          r.line)
        for t in self.texts:
            enum = next(e for e in self.enums if e.name == t.enumeration)
            values = {e.value for e in enum.enumerators}
            for v, _ in t.texts:
                if v not in values:
                    self.fail("%s: %d is no value of %s" % (t.name, v, t.enumeration), t.line)
        return Catalogue(self.path, self.enums, self.texts, self.nested, self.records)


def load(path: str) -> Catalogue:
    """Reads and checks the catalogue data file; raises CatalogueError on any fault."""
    p = _Parser(path)
    with open(path, encoding="utf-8") as f:
        for p.lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            if line[0] in " \t":
                p.member(stripped)
            else:
                p.finish_block()
                p.start(p.split(stripped))
    p.lineno += 1
    p.finish_block()
    return p.finish()


def cpp_type(cat: Catalogue, type_name: str) -> str:
    """The C++ type of one element of a field of this type."""
    if type_name in BASE_TYPES:
        return BASE_TYPES[type_name][1]
    return type_name


def write_if_changed(path, text):
    """Writes a generated file, leaving it untouched (and its time stamp with it) when the
    text is the same, so that a regenerated catalogue recompiles only what changed."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
