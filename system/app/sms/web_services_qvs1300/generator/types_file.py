"""Loader of sitecontrol.types, the table of every type of the SOAP service SiteControl."""

from dataclasses import dataclass, field
from typing import Dict, List, Optional

NAMESPACES = {"v1_0": "SMI_NS_V1_0", "v1_1": "SMI_NS_V1_1"}
BASE_TYPES = ("boolean", "int", "float", "string", "dateTime")


class TypesError(Exception):
    pass


@dataclass
class Property:
    name: str
    value_type: str        # a base type or the name of a type of the table
    min_occurs: int
    unbounded: bool
    role: str = "element"  # element, text (simple content) or attribute


@dataclass
class Type:
    name: str              # schema type name, or the binding's name of a global element
    kind: str              # document, empty, complex, enum, string
    namespace: Optional[str] = None   # macro of the element's namespace (global elements)
    element: Optional[str] = None     # XML name of a global element
    content_is_type: bool = False     # global element whose property is its own content
    simple_content: bool = False      # named complex type with text content and an attribute
    properties: List[Property] = field(default_factory=list)
    literals: List[str] = field(default_factory=list)

    @property
    def binding(self) -> str:
        return "adb_" + self.name

    @property
    def xml_name(self) -> str:
        return self.element or self.name

    @property
    def is_global(self) -> bool:
        return self.kind in ("document", "empty")

    @property
    def is_simple(self) -> bool:
        return self.kind in ("enum", "string")


@dataclass
class Operation:
    name: str              # the operation's name as the dispatcher compares it
    namespace: str         # macro of its documents' namespace
    code: int              # error number of its fault

    @property
    def request(self) -> str:
        return self.name + "Request"

    @property
    def response(self) -> str:
        return self.name + "Response"


@dataclass
class Table:
    types: List[Type]
    mapper: List[str]
    operations: List[Operation] = field(default_factory=list)

    def __post_init__(self) -> None:
        self.by_name: Dict[str, Type] = {t.name: t for t in self.types}

    def type(self, name: str) -> Type:
        return self.by_name[name]


def load(path: str) -> Table:
    types: List[Type] = []
    mapper: List[str] = []
    operations: List[Operation] = []
    current: Optional[Type] = None
    seen = set()

    def fail(number: int, message: str) -> None:
        raise TypesError(f"{path}:{number}: {message}")

    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        text = raw.split("#", 1)[0].rstrip()
        if not text:
            continue
        words = text.split()
        indented = raw[0] in " \t"
        if indented:
            if current is None or current.kind not in ("document", "complex"):
                fail(number, "a property outside a document or complex type")
            if words[0] == "property" and len(words) == 5:
                name, value_type, low, high = words[1:]
                if high not in ("1", "unbounded") or low not in ("0", "1"):
                    fail(number, f"bad occurrence {low} {high}")
                current.properties.append(Property(name, value_type, int(low), high == "unbounded"))
            elif words[0] == "text" and len(words) == 3 and current.simple_content:
                # The literal is held as text: any text is accepted and written back.
                current.properties.append(Property(words[1], "string", 1, False, "text"))
            elif words[0] == "attribute" and len(words) == 4 and current.simple_content:
                current.properties.append(Property(words[1], words[2], int(words[3]), False, "attribute"))
            else:
                fail(number, f"cannot read {text.strip()!r}")
            continue
        keyword, rest = words[0], words[1:]
        current = None
        if keyword == "mapper":
            mapper.extend(rest)
            continue
        if keyword == "operation":
            if len(rest) != 3 or rest[1] not in NAMESPACES or not rest[2].isdigit():
                fail(number, "operation NAME NS CODE expected")
            operations.append(Operation(rest[0], NAMESPACES[rest[1]], int(rest[2])))
            continue
        if not rest:
            fail(number, f"{keyword} without a name")
        name = rest[0]
        if name in seen:
            fail(number, f"{name} described twice")
        seen.add(name)
        if keyword in ("document", "empty"):
            if len(rest) < 2 or rest[1] not in NAMESPACES:
                fail(number, f"{name}: namespace v1_0 or v1_1 expected")
            t = Type(name, keyword, NAMESPACES[rest[1]])
            for option in rest[2:]:
                if option.startswith("element="):
                    t.element = option[len("element="):]
                elif option == "content-is-type":
                    t.content_is_type = True
                else:
                    fail(number, f"unknown option {option}")
        elif keyword == "complex":
            t = Type(name, "complex", simple_content="simple-content" in rest[1:])
        elif keyword == "enum":
            t = Type(name, "enum", literals=rest[1:])
        elif keyword == "string" and len(rest) == 1:
            t = Type(name, "string")
        else:
            fail(number, f"cannot read {text!r}")
        types.append(t)
        current = t
    table = Table(types, mapper, operations)
    check(table, path)
    return table


def check(table: Table, path: str) -> None:
    for t in table.types:
        for p in t.properties:
            if p.value_type not in BASE_TYPES:
                if p.value_type not in table.by_name:
                    raise TypesError(f"{path}: {t.name}.{p.name}: unknown type {p.value_type}")
                target = table.type(p.value_type)
                if target.is_global:
                    raise TypesError(f"{path}: {t.name}.{p.name}: a global element as property type")
        if t.content_is_type and (len(t.properties) != 1 or t.properties[0].value_type in BASE_TYPES):
            raise TypesError(f"{path}: {t.name}: content-is-type needs one property of a named type")
        if t.kind == "empty" and t.properties:
            raise TypesError(f"{path}: {t.name}: an empty document with properties")
        if t.simple_content and [p.role for p in t.properties] != ["text", "attribute"]:
            raise TypesError(f"{path}: {t.name}: simple content needs its text, then its attribute")
    named = [t.name for t in table.types if not t.is_global]
    if sorted(named) != sorted(table.mapper) or len(set(table.mapper)) != len(table.mapper):
        raise TypesError(f"{path}: the mapper rows must name every named type once")
    names = [o.name for o in table.operations]
    codes = [o.code for o in table.operations]
    if len(set(names)) != len(names) or len(set(codes)) != len(codes):
        raise TypesError(f"{path}: an operation or error code listed twice")
    for o in table.operations:
        for document in (o.request, o.response):
            if document not in table.by_name or not table.type(document).is_global:
                raise TypesError(f"{path}: operation {o.name}: no document {document}")
            if table.type(document).namespace != o.namespace:
                raise TypesError(f"{path}: operation {o.name}: {document} lies in another namespace")
