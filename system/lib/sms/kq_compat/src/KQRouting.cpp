// Audio input configuration, AES output routing and AES67 parameters.
#include <sstream>

#include "KQCompatImpl.h"
#include "KQRecords.h"
#include "KQText.h"

namespace kq {

namespace {

// Highest source number that both directions of the AES routing accept: 23 passes, 24 is replaced
// by a fallback.
static constexpr int HIGHEST_AES_SOURCE = 23;  // DCP input 16; 24 is the count of sources

// The bus input and extra settings of each host input (macro number = input number).
ipc::Input inputChannelOf(unsigned int input)
{
    // Indexed by input number, so the order of the entries is the mapping: entry 0 serves input 0,
    // entry 5 input 5. A new host input needs its entry at the matching place, and INPUT_MAX_VALUE
    // has to stay within the table.
    static const ipc::Input channels[] = {ipc::INPUT_DCP,      ipc::INPUT_QVS_HDMI, ipc::INPUT_QVS_NONSYNC,
                                          ipc::INPUT_FLUMERIX, ipc::INPUT_SDI,      ipc::INPUT_MIC_PA};
    // The index is not checked here; setQvsAudioConfig replaces a number above INPUT_MAX_VALUE
    // before it calls.
    return channels[input];
}

ipc::MicProcessing micProcessingOf(kq_mic_output_channel channel)
{
    // Switching on the integer lets a value outside the enumeration reach the default, so an
    // unknown channel is processed as the centre one.
    switch (static_cast<int>(channel)) {
    case MICOUTPUT_SURROUNDS:
        return ipc::MICPROCESSING_F65_SURROUNDS;
    case MICOUTPUT_OVERHEADS:
        return ipc::MICPROCESSING_OVERHEADS;
    default:
        return ipc::MICPROCESSING_F64_CENTER;
    }
}

// Log names in route order, so index 2 is aes_out2_ch1; the order must match the route arrays
// below.
const char* const AES_FIELD_NAMES[4] = {"aes_out1_ch1", "aes_out1_ch2", "aes_out2_ch1", "aes_out2_ch2"};

}  // namespace

// Builds one macro record for a host input and sends it. Bad arguments do not abort the call: each
// is replaced by a fallback and logged, so a record goes out in every case. The host's return
// value is void, which leaves the log as the one place where a replacement shows.
void KQCompatImpl::setQvsAudioConfig(kq_input input, unsigned int delayMs, unsigned int eqPreset,
                                     kq_upmix_type upmixType, bool deriveLFE, kq_mic_output_channel micOutput)
{
    // isKQReady takes the same lock again on this thread, so apiMutex has to allow nested locking.
    ApiLock lock(apiMutex);
    // Not being ready only causes a warning; the configuration is still built and sent.
    if (!isKQReady())
        LOG4CXX_WARN(logger, "KQCompatImpl::setQvsAudioConfig called but KQ is not ready yet");
    LOG4CXX_INFO(logger, "KQCompatImpl::setQvsAudioConfig(" << static_cast<int>(input) << ", " << delayMs << ", "
                                                            << eqPreset << ", " << static_cast<int>(upmixType)
                                                            << ", " << (deriveLFE ? 1 : 0) << ")");
    // Made unsigned so that one comparison covers both ends: an input of -1 becomes a very large
    // number and fails the upper limit too.
    unsigned int macro = static_cast<unsigned int>(input);
    if (macro > INPUT_MAX_VALUE) {
        LOG4CXX_ERROR(logger, "KQCompatImpl::setQvsAudioConfig - bad audio hw input index: "
                                  << static_cast<int>(input) << " Setting to DCP and continuing.");
        macro = INPUT_DCP;
    }
    // This check has to come before the preset table is indexed. With 16 presets the last valid
    // index is 15, so 16 becomes 1.
    if (eqPreset > EQ_PRESET_COUNT - 1) {
        LOG4CXX_ERROR(logger, "KQCompatImpl::setQvsAudioConfig - out of range eq preset index : "
                                  << eqPreset << " Setting to index 1 (autoEQ) and continuing");
        eqPreset = 1;
    }
    // A preset in range may still be undefined. The table starts zeroed, so until a preset has
    // been reported as defined, requests for it end up at index 1. Index 1 itself is used even
    // when undefined, and without an error, because there is nothing further to fall back to.
    if (!kqStatusControl.eqPresetNames[eqPreset].defined) {
        if (eqPreset != 1)
            LOG4CXX_ERROR(logger, "KQCompatImpl::setQvsAudioConfig - eq preset not defined for preset index : "
                                      << eqPreset << " Setting to index 1 (autoEQ) and continuing");
        eqPreset = 1;
    }
    int upmix = static_cast<int>(upmixType);
    // Zero is refused along with negative values, as the lowest accepted type is 1, which means no
    // upmix.
    if (upmix <= 0 || upmix > UPMIXTYPE_9CH) {
        LOG4CXX_ERROR(logger, "KQCompatImpl::setQvsAudioConfig - upmix type out of range : "
                                  << upmix << " Setting to 1 (none) and continuing");
        upmix = UPMIXTYPE_NONE;
    }

    boost::shared_ptr<ipc::MacroConfigurationMessage_50> record = zeroedRecord<ipc::MacroConfigurationMessage_50>();
    // The macro number equals the input number, and the name follows it: input 3 gives "QVS Macro
    // 3".
    record->macroIndex = macro;
    copyText(record->name, "QVS Macro " + std::to_string(macro));
    record->defined = true;
    record->inputChannel = inputChannelOf(macro);
    record->globalDelay = delayMs;
    record->EQpreset = static_cast<int32_t>(eqPreset);
    record->surroundProcessing = static_cast<ipc::UpmixType>(upmix);
    record->surroundDeriveLFE = deriveLFE;
    // Two inputs have a settings block of their own. For the others these blocks stay zero from
    // zeroedRecord, and micOutput is ignored unless the input is the microphone.
    if (macro == INPUT_NONSYNC) {
        LOG4CXX_INFO(logger, "KQCompatImpl::setQvsAudioConfig - Set nonsync upmix to: " << upmix << " LFE: "
                                                                                         << (deriveLFE ? 1 : 0));
        // The nonsync block repeats the upmix and LFE choice already set in the general surround
        // fields, so both places must be kept equal.
        record->nonsyncConfig.processing = static_cast<ipc::UpmixType>(upmix);
        record->nonsyncConfig.deriveLFE = deriveLFE;
    } else if (macro == INPUT_MIC) {
        record->paMicConfig.processing = micProcessingOf(micOutput);
        record->paMicConfig.enablePhantomPower = false;
    }
    sendRecord(record);
}

// Sends the four routes as one record. The cached routes are left alone here; they change when
// handleSet2chAES3OutputMessage receives a record, and get2chAESConfig reports the former routes
// until then.
void KQCompatImpl::set2chAESConfig(aes_output_config config)
{
    ApiLock lock(apiMutex);
    // This order defines the route index: output 1 channels 1 and 2, then output 2 channels 1 and
    // 2. createAESOutputConfig unpacks in the same order.
    int routes[4] = {config.aes_out1_ch1, config.aes_out1_ch2, config.aes_out2_ch1, config.aes_out2_ch2};
    LOG4CXX_INFO(logger, "KQCompatImpl::set2chAESConfig out1_ch1: " << routes[0] << ", out1_ch2: " << routes[1]
                                                                    << ", out2_ch1: " << routes[2]
                                                                    << ", out2_ch2: " << routes[3]);
    boost::shared_ptr<ipc::Set2chAES3OutputMessage_10> record = zeroedRecord<ipc::Set2chAES3OutputMessage_10>();
    for (int i = 0; i < 4; ++i) {
        // Checked one by one, so a bad source costs only its own channel. Routes 3, 24, 5, 6 are
        // sent as 3, unassigned, 5, 6.
        if (routes[i] > HIGHEST_AES_SOURCE) {
            // Index to name: i = 2 gives 2 / 2 + 1 = 2 and 2 % 2 + 1 = 1, which is aesOut2Ch1.
            LOG4CXX_ERROR(logger, "KQCompatImpl::set2chAESConfig - aesOut" << i / 2 + 1 << "Ch" << i % 2 + 1
                                                                           << "Src is out of range : " << routes[i]
                                                                           << " Setting to unassigned and continuing");
            routes[i] = ipc::AES2CHOUTPUT_UNASSIGNED;
        }
        record->route[i] = static_cast<ipc::AES2chOutput>(routes[i]);
    }
    sendRecord(record);
}

aes_output_config KQCompatImpl::get2chAESConfig()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::get2chAESConfig");
    return createAESOutputConfig(kqStatusControl.aes2chConfig);
}

// Turns bus routes into the host's structure. The range check works on a local copy, so the cache
// keeps the value the bus sent and a bad route is logged again at each conversion.
aes_output_config KQCompatImpl::createAESOutputConfig(const ipc::AES2chOutput (&routes)[4])
{
    int values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = static_cast<int>(routes[i]);
        if (values[i] > HIGHEST_AES_SOURCE) {
            LOG4CXX_ERROR(logger, "KQCompatImpl::get2chAESConfig - " << AES_FIELD_NAMES[i] << " is out of range : "
                                                                     << values[i]
                                                                     << " Setting to unassigned and continuing");
            values[i] = 0;
        }
    }
    aes_output_config config;
    config.aes_out1_ch1 = static_cast<kq_aes_output_source>(values[0]);
    config.aes_out1_ch2 = static_cast<kq_aes_output_source>(values[1]);
    config.aes_out2_ch1 = static_cast<kq_aes_output_source>(values[2]);
    config.aes_out2_ch2 = static_cast<kq_aes_output_source>(values[3]);
    return config;
}

// Stores the reported routes and tells the host only if at least one differs from the cache. A
// repeated record is therefore silent, and so is a first record with all routes unassigned, since
// the cache starts that way.
void KQCompatImpl::handleSet2chAES3OutputMessage(boost::shared_ptr<const ipc::Set2chAES3OutputMessage_10> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received Set2chAES3OutputMessage: ");
    bool changed = false;
    std::ostringstream text;
    for (int i = 0; i < 4; ++i) {
        if (kqStatusControl.aes2chConfig[i] != msg->route[i]) {
            kqStatusControl.aes2chConfig[i] = msg->route[i];
            changed = true;
        }
        text << "aes_out" << i / 2 + 1 << "_ch " << i % 2 + 1 << ": " << static_cast<int>(msg->route[i]) << ", ";
    }
    LOG4CXX_DEBUG(logger, "Handled Set2chAES3OutputMessage: " << text.str());
    // Called after the loop, so the host gets one call with all four new routes rather than one
    // for each changed channel. The lock is still held during the callback.
    if (changed && twoChAESConfigChangedCallback)
        twoChAESConfigChangedCallback(createAESOutputConfig(kqStatusControl.aes2chConfig));
}

// Copies the host's parameters into one record without altering or checking them.
void KQCompatImpl::setAES67Config(aes67_config config)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::setAES67Config source_ip: "
                             << config.source_ip << ", ptp_domain_number: " << config.ptp_domain_number
                             << ", ptp_priority_1: " << config.ptp_priority_1 << ", ptp_priority_2: "
                             << config.ptp_priority_2 << ", destination_ip: " << config.destination_ip
                             << ", source_udp_port[0]: " << config.source_udp_port[0]
                             << ", destination_udp_port_rtp[0]: " << config.destination_udp_port_rtp[0]
                             << ", destination_udp_port_rtcp[0]: " << config.destination_udp_port_rtcp[0]
                             << ", legacy_mode: " << (config.legacy_mode ? 1 : 0));
    boost::shared_ptr<ipc::AES67ConfigMessage_30> record = zeroedRecord<ipc::AES67ConfigMessage_30>();
    record->sourceIP = config.source_ip;
    record->ptpDomainNumber = config.ptp_domain_number;
    record->ptpPriority1 = config.ptp_priority_1;
    record->ptpPriority2 = config.ptp_priority_2;
    record->destinationIP = config.destination_ip;
    // The three port arrays run in step over eight entries, all of which are sent; the log line
    // above shows only the first of each.
    for (int i = 0; i < 8; ++i) {
        record->sourceUDPPort[i] = config.source_udp_port[i];
        record->destinationUDPPort_RTP[i] = config.destination_udp_port_rtp[i];
        record->destinationUDPPort_RTCP[i] = config.destination_udp_port_rtcp[i];
    }
    record->legacyMode = config.legacy_mode;
    sendRecord(record);
}

}  // namespace kq
