// The output feed the player works for: the feed management's properties document of
// output feed <n> names the input feed to read and the PID wanted per stream kind. One
// configuration per process, re-read whenever the document's modification time changes.
// Also the programme list the player publishes as feed 10 after every stream detection.
#ifndef MEDIASTREAMS_OUTPUTFEEDCONFIG_H
#define MEDIASTREAMS_OUTPUTFEEDCONFIG_H

#include <cstdint>
#include <list>
#include <string>

class StreamEngine;

struct OutputFeedProperties {
    struct Entry {
        int kind;  // 0 Video, 1 Audio, 2 Subtitle, 3 PSI, -1 other
        int pid;
    };
    int modified = 0;
    char path[256] = {};
    std::list<Entry> pids;  // newest first
    int inputFeedId = -1;

    // Re-parses the document at path when its modification time changed.
    void parse();
    // "Video" 0, "Audio" 1, "Subtitle" 2, "PSI" 3 (any case), else -1.
    static int kindOf(const char *text);
};

class OutputFeedConfig {
public:
    static OutputFeedConfig &instance();

    int inputFeedId() const { return m_input_feed_id; }
    void setInputFeedId(int id) { m_input_feed_id = id; }
    int outputFeedId() const { return m_output_feed_id; }
    int setOutputFeedId(int id);
    bool feedMode() const;
    // Kind 0: the input feed id; 1..4: the PID of Video, Audio, Subtitle, PSI (-1 when none).
    // Other kinds throw std::out_of_range.
    int value(int kind) const;
    // Kind 0: the input feed id; 1..3: the PID of Video, Audio, Subtitle. Others throw.
    void setValue(int kind, int v);
    void reload();
    bool changed();

    // The state a fresh process starts with (tests).
    void clear();

    const std::string &propertiesPath() const { return m_properties_path; }

private:
    int m_input_feed_id = -1;
    int m_output_feed_id = -1;
    OutputFeedProperties m_properties;
    int m_last_modified = -1;
    std::string m_properties_path;
};

// Marks feed 10 enabled and writes "/tmp/feeds/10/programs_list.xml" describing the streams
// of the engine's open demultiplexer; the document is replaced as a whole.
void writeProgramList(StreamEngine &engine);

#endif
