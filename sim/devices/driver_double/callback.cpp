// The driver's callback into the program, as a 16-bit driver makes it at
// interrupt time: on the driver's own stack with the three out-parameter
// pointers, voice and reason pushed and a far return to the BIOS segment's
// callback trap, IF clear; afterwards the driver puts back only the 16-bit
// registers it saved. The CPU loop starts it between runs (Caller) and the
// trap ends it.
#include <cstdio>
#include <string>

#include "sim/bus/bios_segment.h"
#include "sim/devices/driver_double/driver_double.h"

#include "sim/devices/memory/memory.h"
#include "sim/trace/kept.h"

namespace pcsim {

namespace {
constexpr uint32_t IF = 0x200, TF = 0x100, DF = 0x400;
}  // namespace

void DriverDouble::begin_call() {
    auto p = take_callback();
    m_.activity();
    m_.save_state();
    cb_reason_ = p.reason;
    cb_voice_ = p.voice;
    cb_bp_ = m_.reg(UC_X86_REG_BP);
    cb_si_ = m_.reg(UC_X86_REG_SI);
    cb_di_ = m_.reg(UC_X86_REG_DI);
    cb_icount_ = m_.instructions();
    cb_t_us_ = m_.now_us();
    m_.set_reg(UC_X86_REG_SS, kDrvDataSeg);
    // The driver moves SP only: the upper half of ESP is what it interrupted.
    m_.set_reg32(UC_X86_REG_ESP, (m_.reg32(UC_X86_REG_ESP) & 0xFFFF0000u) | kDrvStackTop);
    bus_.mem().allow(lin(kDrvDataSeg, 0) >> 4, kPage / 16, true);  // hook-only page: no apply()
    m_.push16(kDrvDataSeg);
    m_.push16(kOutRate);
    m_.push16(kDrvDataSeg);
    m_.push16(kOutSize);
    m_.push16(kDrvDataSeg);
    m_.push16(kOutBuf);
    m_.push16(uint16_t(p.voice));
    m_.push16(uint16_t(p.reason));
    m_.push16(kBiosSeg);
    m_.push16(kCallbackTrap);
    m_.set_reg(UC_X86_REG_DS, kDrvDataSeg);
    m_.set_reg(UC_X86_REG_ES, kDrvDataSeg);
    m_.set_eflags(m_.eflags() & ~(IF | TF | DF));
    m_.jump(uint16_t(p.callback >> 16), uint16_t(p.callback));
    in_callback_ = true;
    cb_pending_ = p;
}

void DriverDouble::callback_trap() {
    if (!in_callback_) {
        m_.end_fault("return to the callback trap outside a callback");
        return;
    }
    cb_result_ = m_.reg(UC_X86_REG_AX);
    uint64_t icount = m_.instructions() - 1;  // the trap's own `int`
    Callback entry{cb_t_us_, cb_reason_, cb_voice_, int16_t(cb_result_), icount - cb_icount_, {}};
    Result& r = bus_.result();
    cb_kept_ = bus_.cfg().log_voice && keep(r.callbacks, r.callback_count, std::move(entry));
    if (!bus_.cfg().log_voice) ++r.callback_count;
    struct {
        const char* name;
        int reg;
        uint16_t want;
    } checks[] = {{"DS", UC_X86_REG_DS, kDrvDataSeg},
                  {"SS", UC_X86_REG_SS, kDrvDataSeg},
                  {"SP", UC_X86_REG_SP, uint16_t(kDrvStackTop - 16)},
                  {"BP", UC_X86_REG_BP, cb_bp_},
                  {"SI", UC_X86_REG_SI, cb_si_},
                  {"DI", UC_X86_REG_DI, cb_di_}};
    for (auto& c : checks) {
        uint16_t got = m_.reg(c.reg);
        if (got != c.want) {
            char t[96];
            std::snprintf(t, sizeof t, "driver callback (reason %d) changed %s from %04Xh to %04Xh", cb_reason_, c.name,
                          c.want, got);
            m_.end_fault(t);
            return;
        }
    }
    m_.stop_then([this] { finish_callback(); });
}

void DriverDouble::finish_callback() {
    in_callback_ = false;
    // The driver is 16-bit code: it puts back the 16-bit registers of what it
    // interrupted, and the upper halves keep whatever the callback left there.
    static const int wide[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                               UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP};
    uint32_t high[8];
    for (int k = 0; k < 8; ++k) high[k] = m_.reg32(wide[k]) & 0xFFFF0000u;
    // It knows nothing of FS and GS either: they too stay as the callback left them.
    uint16_t fs = m_.reg(UC_X86_REG_FS), gs = m_.reg(UC_X86_REG_GS);
    m_.restore_state();
    static const char* const wide_name[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP"};
    std::string leaked;
    auto leak = [&](const char* name) { leaked += leaked.empty() ? name : std::string(" ") + name; };
    for (int k = 0; k < 8; ++k) {
        uint32_t v = m_.reg32(wide[k]);
        if ((v & 0xFFFF0000u) != high[k]) leak(wide_name[k]);
        m_.set_reg32(wide[k], high[k] | (v & 0xFFFFu));
    }
    if (m_.reg(UC_X86_REG_FS) != fs) leak("FS");
    if (m_.reg(UC_X86_REG_GS) != gs) leak("GS");
    if (cb_kept_) bus_.result().callbacks.back().leaked = leaked;
    m_.set_reg(UC_X86_REG_FS, fs);
    m_.set_reg(UC_X86_REG_GS, gs);
    bus_.mem().allow(lin(kDrvDataSeg, 0) >> 4, kPage / 16, false);
    callback_done(cb_pending_, cb_result_);
}

}  // namespace pcsim
