#pragma once
// The one way a text reaches a written document of the service: as characters that XML 1.0
// can hold, in UTF-8. The bindings pass every text they write through it; a handler that
// holds more than a C string (a stored file) or knows that a bus field may have been cut
// passes its bytes through it first, with their origin. Safe from any thread.
#include <cstddef>
#include <string>

namespace adb {

enum class TextOrigin {
    Text,       // a text of unknown encoding: valid UTF-8 is kept, any other byte is ISO-8859-1
    FullField,  // a fixed-width bus field without a terminating zero: a UTF-8 sequence cut by
                // the field's end is dropped when the text is UTF-8 before it; otherwise as Text
    Document    // a stored XML document: decoded by its declared encoding (or its byte-order
                // mark), UTF-8 when it declares none
};

// The UTF-8 text of length bytes at bytes (zero bytes included): every UTF-8 sequence of a
// character that XML 1.0 allows is kept byte for byte, a byte outside such a sequence is read
// as ISO-8859-1 (after decoding, for a Document), and every character that XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF, the zero
// byte) becomes U+FFFD. Nothing is cut except the incomplete end of a FullField. A Document's
// own declaration is kept as text.
std::string xml_text(const char* bytes, std::size_t length, TextOrigin origin = TextOrigin::Text);

}  // namespace adb
