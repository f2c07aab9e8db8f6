// kq::KQCompat: the one instance of the legacy interface per process. It holds the host's
// callbacks; kq::KQCompatImpl implements the operations on the bus.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>

#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "KQCompatC.h"
#include "KQCompatTables.h"

namespace kq {

class KQCompat {
public:
    // One callable type per slot, of the C callback's signature; empty: nobody listens.
#define KQ_SLOT_TYPE(event, cType, Type, member, setter) typedef boost::function<std::remove_pointer<cType>::type> Type;
    KQ_CALLBACK_SLOTS(KQ_SLOT_TYPE)
#undef KQ_SLOT_TYPE

    // Makes an instance; used in place of KQCompatImpl's own construction (tests).
    typedef boost::function<KQCompat*()> InstanceFactory;

    virtual ~KQCompat();

    virtual int getMacro() = 0;
    virtual void setMacro(unsigned int macroId) = 0;
    virtual kq_selected_input getAudioInput() = 0;
    virtual bool getMute() = 0;
    virtual void setMute(bool mute) = 0;
    virtual unsigned int getFader() = 0;
    virtual void setFader(unsigned int fader) = 0;
    virtual unsigned int getAudioDelay() = 0;
    virtual kq_bitstream_format getBitstreamFormat() = 0;
    virtual std::string getDecodeMode() = 0;
    virtual void setAudioContentType(kq_audio_content_type type) = 0;
    virtual std::string getMonitor() = 0;
    virtual void maintainMacroListFile(std::string path) = 0;
    virtual void maintainEQPresetListFile(std::string path) = 0;
    virtual void fireBackupKQSettings() = 0;
    virtual void fireRestoreKQSettingsFromFile(std::string path, bool all, bool auditorium, bool eq,
                                               bool arrayDelays, bool preferences, bool operationalState) = 0;
    virtual void fireResetKQSettings(kq_audio_output_type defaultType, bool all, bool auditorium, bool eq,
                                     bool arrayDelays, bool preferences, bool operationalState) = 0;
    virtual bool getIsQELMode() = 0;
    virtual kq_tavix_velto_playback_status getTavixVeltoPlayingStatus() = 0;
    virtual std::string getPCMReversionReason() = 0;
    virtual std::string getKQVersionForSMS() = 0;
    virtual std::string getKQVersionForSM() = 0;
    virtual void setQvsAudioConfig(kq_input input, unsigned int delayMs, unsigned int eqPreset,
                                   kq_upmix_type upmixType, bool deriveLFE, kq_mic_output_channel micOutput) = 0;
    virtual void set2chAESConfig(aes_output_config config) = 0;
    virtual aes_output_config get2chAESConfig() = 0;
    virtual void setAES67Config(aes67_config config) = 0;
    virtual bool isKQReady() = 0;
    virtual std::string getVeltoConfigValidationResultReason() = 0;

    // The instance, created on the first call (exactly once, also when several threads make
    // their first call together; the others wait for the construction). A construction that
    // throws leaves no instance, and the next call tries again. Never destroyed.
    static KQCompat* GetInstance();

    // Replaces the way GetInstance creates the instance (empty: a KQCompatImpl). For tests;
    // the C interface never calls it.
    static void setInstanceFactory(const InstanceFactory& factory);

    // Each replaces its slot's callable under the instance's API lock, so a status handler
    // that is calling the slot never sees it half-replaced.
#define KQ_SLOT_SETTER(event, cType, Type, member, setter) void setter(Type callback);
    KQ_CALLBACK_SLOTS(KQ_SLOT_SETTER)
#undef KQ_SLOT_SETTER

protected:
    // apiMutex: the implementation's API lock, taken by the setters; it must outlive this.
    explicit KQCompat(boost::recursive_mutex& apiMutex);

#define KQ_SLOT_MEMBER(event, cType, Type, member, setter) Type member;
    KQ_CALLBACK_SLOTS(KQ_SLOT_MEMBER)
#undef KQ_SLOT_MEMBER

    static std::atomic<KQCompat*> myInstance;  // empty until first use

private:
    boost::recursive_mutex& slotMutex;  // the implementation's API lock
};

}  // namespace kq
