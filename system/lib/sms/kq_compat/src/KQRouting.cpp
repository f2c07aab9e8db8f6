// Audio input configuration and AES output routing. The routing record is received and the
// operations accepted; nothing is sent yet, and the routing reads as unassigned.
#include "KQCompatImpl.h"

namespace kq {

void KQCompatImpl::setQvsAudioConfig(kq_input, unsigned int, unsigned int, kq_upmix_type, bool,
                                     kq_mic_output_channel)
{
}

void KQCompatImpl::set2chAESConfig(aes_output_config) {}

aes_output_config KQCompatImpl::get2chAESConfig()
{
    return aes_output_config();
}

void KQCompatImpl::setAES67Config(aes67_config) {}

void KQCompatImpl::handleSet2chAES3OutputMessage(boost::shared_ptr<const ipc::Set2chAES3OutputMessage_10>) {}

}  // namespace kq
