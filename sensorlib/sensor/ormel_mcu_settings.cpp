// Controller settings operations (see ormel_mcu_settings.h), built on the
// controller command frames. The waits of the finger detection of IC types
// 1 to 3 are 1000 ms, 5000 ms and up to 20 polls of 1000 ms.
#include "sensorlib/sensor/ormel_mcu_settings.h"

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_base_compensation.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// When every poll finds the controller busy, each of the 20 is followed by a 1000 ms wait, so with
// the two fixed waits a call asks for 26000 ms of delay before it gives up.
constexpr int kBusyPolls = 20;

// Shared ending for every path of the normal detection without a clear on or off answer, so a
// query that failed is reported as 2 just like a controller that is really busy.
uint8_t BusyLine(void) {
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : mcu is busy\n");
    return 2;
}

}  // namespace

uint8_t ormel_fp_finger_detect(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic == kIcQV6107) {
        // The wake reason is asked first because result 3 takes precedence over on and off: after
        // a force wake the finger query is not sent at all.
        if (ormel_fp_get_wake_state() == 8) {
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : force wake\n");
            return 3;
        }
        const int32_t off = ormel_fp_GetFingerOff();
        if (off == 0) {
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : Finger off\n");
            return 1;
        }
        if (off == 1) {
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : Finger on\n");
            return 0;
        }
        // Neither 0 nor 1 came back, for instance -1 from a read that failed; this is not taken
        // for a finger state.
        return BusyLine();
    }
    // The remaining IC types, 0 included, get 0 (finger on) at once, without a transfer or a wait.
    if (ic != kIcXR6101 && ic != kIcXR6102 && ic != kIcXR6103) return 0;

    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting :enter\n");
    ormel_fp_delay_ms(1000);
    // Tested before the start command, so a controller still at work is not given a new detection;
    // the -1 of a query that could not be made ends here too.
    if (ormel_fp_GetMcuBusy() != 0) return BusyLine();
    ormel_fp_start_finger_detect();
    ormel_fp_delay_ms(5000);
    // Tells a poll that found the controller idle from a loop that ran out, since both leave the
    // loop.
    bool idle = false;
    for (int poll = 0; poll < kBusyPolls; ++poll) {
        if (ormel_fp_GetMcuBusy() == 0) {
            idle = true;
            break;
        }
        // Waits only after a busy poll. If the third poll is the first idle one, two waits were
        // made and the delays so far are 1000 + 5000 + 2000 = 8000 ms.
        ormel_fp_delay_ms(1000);
    }
    if (!idle) return BusyLine();
    // The state is read only once the controller is idle. On IC types 2 and 3 this call adds its
    // own 1000 ms wait, and its 0xFF for a failed read falls through to the busy result.
    const int32_t state = ormel_fp_get_finger_state();
    if (state == 0) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : Finger off\n");
        return 1;
    }
    if (state == 1) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Finger detecting : Finger on\n");
        return 0;
    }
    return BusyLine();
}

// One start command, one fixed wait and one query, without the polling of the normal detection. IC
// types 4 to 12 other than 7 return 0 untouched; type 0 or a type above 12 passes this first test
// but ends with 2, because its busy query gives -1.
uint8_t ormel_fp_factory_finger_detect(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic >= kIcQV6104 && ic <= kIcQV6112 && ic != kIcQV6107) return 0;
    if (ormel_fp_GetMcuBusy() != 0) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Factory Finger detecting : MCU BUSY\n");
        return 2;
    }
    ormel_fp_set_work_state_6E();
    ormel_fp_delay_ms(5000);
    if (ormel_fp_GetFingerOff() == 0) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Factory Finger detecting : Finger on\n");
        return 0;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:Factory Finger detecting : Finger off\n");
    return 1;
}

// The busy test comes first so that a refused call changes neither the controller's mode nor the
// recorded one.
int32_t SetImageBit(uint8_t bit) {
    if (ormel_fp_GetMcuBusy() != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...get mcu status Fail!\n", "SetImageBit");
        return -1;
    }
    if (bit == 1) {
        ormel_fp_set_image_bit_1();
    } else if (bit == 0) {
        ormel_fp_set_image_bit_0();
    } else if (bit == 2) {
        // Mode 2 has two commands: IC type 7 has its own, and every other type goes to the IC 4
        // operation, which sends nothing for types that lack it.
        if (ormel_fp_ic_type() == kIcQV6107) {
            ormel_fp_set_image_bit_2();
        } else {
            ormel_fp_set_image_bit_0_ic4();
        }
    }
    // Recorded whatever the command above returned; the 0 below therefore means that the
    // controller was not busy, not that the transfer succeeded.
    ormel_set_imagebit(bit);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:SetImageBit bit = %d, imagebit = %d:\n\n", bit, bit);
    return 0;
}

uint8_t GetImageBit(void) {
    if (ormel_fp_GetMcuBusy() != 0) return 0xFF;
    // The narrowing turns a failed query's -1 into 0xFF, the same value as the busy return, so
    // callers have one failure value to test.
    const uint8_t v = static_cast<uint8_t>(ormel_fp_get_image_bit());
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel image bit = %d:\n\n", v);
    return v;
}

uint8_t SetMcuStateCheckMode(uint8_t mode) {
    if (ormel_fp_GetMcuBusy() != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel set mcu state check mode  failed:\n\n");
        return 0xFF;
    }
    // The transfer's result is not looked at; only the busy test decides between 0 and 0xFF.
    ormel_fp_set_state_check_mode(mode);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel set mcu state check mode  %d:\n\n", mode);
    return 0;
}

uint8_t GetMcuStateCheckMode(void) {
    if (ormel_fp_GetMcuBusy() != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel get mcu state check mode  failed:\n\n");
        return 0xFF;
    }
    const uint8_t v = ormel_fp_get_state_check_mode();
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel get mcu state check mode  = %d:\n\n", v);
    return v;
}

// Unlike the other setters, this one stores the mode even when the transfer failed, so the caller
// must use the returned result to learn whether the controller took it.
int32_t SetMcuInterrupMode(uint8_t mode) {
    const int32_t rc = ormel_fp_set_interrupt_mode(mode);
    ormel_set_mcu_interrupt_field(mode);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel SetMcuInterrupMode: %d \n\n", mode);
    return rc;
}

uint8_t GetMcuInterrupMode(void) { return ormel_fp_GetInterruptMode(); }

void ormel_fp_sensor_fix_mode_set_value(uint8_t steps) {
    // Called before the copies are taken, so that whatever it changes in g_baseFactor is in them.
    // The steps then lower only the copies: repeated calls start from the base again and do not
    // add up.
    Set_factord_value();
    int32_t agc1 = g_baseFactor.agc1, agc2 = g_baseFactor.agc2, agc3 = g_baseFactor.agc3,
            agc4 = g_baseFactor.agc4;
    const int32_t dac1 = g_baseFactor.dac1, dac2 = g_baseFactor.dac2;
    // Each step takes 1 from the first gain in the order agc4, agc3, agc2 that is still at least
    // 1. With agc4 = 2, agc3 = 1, agc2 = 3 and 4 steps the result is 0, 0, 2. Steps left over when
    // all three are used up do nothing.
    for (uint32_t s = 0; s < steps; ++s) {
        if (agc4 >= 1) {
            --agc4;
        } else if (agc3 >= 1) {
            --agc3;
        } else if (agc2 >= 1) {
            --agc2;
        }
    }
    XR_LOG(XR_LOG_DETAIL,
           "brenvolta-lib:ormel ormel_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d "
           "dac1 = %d "
           "dac2 = %d\n\n",
           agc1, agc2, agc3, agc4, dac1, dac2);
    ormel_fp_sensor_fix_mode_set_value_hl(agc1, agc2, agc3, agc4, dac1, dac2);
    ormel_fp_log_fix_values();
}

void Fix_agc_switch(uint8_t enable, uint8_t steps) {
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel_6107 Fix_agc_switch ENTER\n");
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel_6107 Fix_agc_switch set enable: %d\n", enable);
    // The switch goes out before the values. With enable 0 this is all that is sent, and the fixed
    // values stay as they were.
    if (ormel_fp_ic_type() == kIcQV6107) ormel_fp_set_fix_agc_enable(enable);
    if (enable != 0) {
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:ormel_6107 Fix_agc_switch call ormel_fp_sensor_fix_mode_set_value\n");
        ormel_fp_sensor_fix_mode_set_value(steps);
    }
}

void AppFastModeDataConvent(uint8_t* buffer) {
    if (g_spiInstance == nullptr || buffer == nullptr || g_spiInstance->imagebit != 2) return;
    const uint32_t w = g_spiInstance->frame_cols;
    const uint32_t h = g_spiInstance->frame_rows;
    // The output length of the whole frame (up to 130050 bytes; a 16-bit
    // length would convert only part of a large frame).
    const uint32_t length = 2 * w * h;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:AppFastModeDataConvent***image_w = %d, image_h = %d, Length = %d\n",
           w, h, length);
    // The block holds what is written, whatever the frame size.
    uint8_t* work = static_cast<uint8_t*>(XrSafeAlloc(length));
    // Without a work block the buffer keeps its packed samples; the caller gets no sign of it.
    if (work == nullptr) return;
    // A group takes 6 bytes in and gives 8 out, so the packed input is three quarters of the
    // output: 10240 output bytes are 1280 groups read from 7680 bytes.
    for (uint32_t g = 0; g < length / 8; ++g) {
        const uint8_t* in = buffer + 6 * g;
        uint8_t* out = work + 8 * g;
        // Three samples keep their low byte and take the low nibble before it as high byte; the
        // fourth is gathered from the three high nibbles. Bytes A1 B2 C3 D4 E5 F6 become 01 B2 03
        // D4 05 F6 0A CE, the samples 0x1B2, 0x3D4, 0x5F6 and 0xACE.
        out[0] = in[0] & 0x0F;
        out[1] = in[1];
        out[2] = in[2] & 0x0F;
        out[3] = in[3];
        out[4] = in[4] & 0x0F;
        out[5] = in[5];
        out[6] = in[0] >> 4;
        out[7] = static_cast<uint8_t>((in[2] & 0xF0) + (in[4] >> 4));
        if (g == 0) {
            XR_LOG(
                XR_LOG_DETAIL,
                "brenvolta-lib:\nbuf1[0]:%x  buf1[1]:%x  buf1[2]:%x  buf1[3]:%x  buf1[4]:%x  buf1[5]:%x  \n",
                in[0], in[1], in[2], in[3], in[4], in[5]);
            XR_LOG(XR_LOG_DETAIL,
                   "brenvolta-lib:\nbuf2[0]:%x  buf2[1]:%x  buf2[2]:%x  buf2[3]:%x  buf2[4]:%x  buf2[5]:%x  "
                   "buf2[6]:%x  buf2[7]:%x  \n",
                   out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
        }
    }
    // Copied back only after the last group: writing straight into the buffer would overtake the
    // reading, as group 1 fills bytes 8 to 15 while group 2 still has to be read from byte 12 on.
    for (uint32_t i = 0; i < length; ++i) buffer[i] = work[i];
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...date convent finish!\n", "AppFastModeDataConvent");
    XrSafeFree(work);
}

// ---- public entries ----

int32_t ormel_SetImageBit(uint8_t bit) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SetImageBit: %d\n", bit);
    // The record takes the requested bit before the busy test, so it keeps the request even when
    // SetImageBit then returns -1.
    if (g_ormelConfigInfo != nullptr) g_ormelConfigInfo->image_bit = bit;
    return SetImageBit(bit);
}

uint8_t ormel_GetImageBit(void) { return GetImageBit(); }

uint8_t ormel_SetMcuStateCheckMode(uint8_t mode) { return SetMcuStateCheckMode(mode); }

uint8_t ormel_GetMcuStateCheckMode(void) { return GetMcuStateCheckMode(); }

uint8_t ormel_get_mcu_state_check_mode(void) { return GetMcuStateCheckMode(); }

uint8_t ormel_GetMcuInterruptMode(void) {
    const uint8_t mode = ormel_fp_GetInterruptMode();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_GetMcuInterruptMode :%d\n\n", mode);
    return mode;
}

uint8_t ormel_FingerDetect(void) { return ormel_fp_finger_detect(); }

uint8_t ormel_FactoryFingerDetect(void) { return ormel_fp_factory_finger_detect(); }
