#pragma once
// The one way a text reaches a written document of the service: as characters that XML 1.0
// can hold, in UTF-8. The bindings pass every text they write through it; a handler that
// holds more than a C string (a stored file) passes its bytes through it first, with their
// origin. A bus field's text is read by ipc::fieldText (a character cut by the field's end
// dropped) and reaches the bindings as it is. Safe from any thread.
#include <cstddef>
#include <string>

namespace adb {

enum class TextOrigin {
    Text,       // a text of unknown encoding: valid UTF-8 is kept, any other byte is ISO-8859-1
    Document    // a stored XML document: decoded by its declared encoding (or its byte-order
                // mark), UTF-8 when it declares none
};

// The UTF-8 text of length bytes at bytes (zero bytes included): every UTF-8 sequence of a
// character that XML 1.0 allows is kept byte for byte, a byte outside such a sequence is read
// as ISO-8859-1 (after decoding, for a Document), and every character that XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF, the zero
// byte) becomes U+FFFD. Nothing is cut. A Document's
// own declaration is kept as text.
std::string xml_text(const char* bytes, std::size_t length, TextOrigin origin = TextOrigin::Text);

// Where a text stands in a written document.
enum class Place {
    Content,   // character data of an element
    Attribute  // an attribute value
};

// The characters of an escaped text (xml_text, then the XML special characters as entity
// references) with every character that a conforming reader would not hand on as it stands
// written as a character reference: carriage return "&#13;" (a reader turns it into a line
// feed) and U+FEFF "&#xFEFF;" everywhere, and in an attribute value also tab "&#9;" and line
// feed "&#10;" (a reader turns them into blanks). References already in the text stay.
std::string character_references(const std::string& escaped, Place place);

}  // namespace adb
