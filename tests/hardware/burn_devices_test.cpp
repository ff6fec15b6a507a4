// The bridge download library over the simulated USB bridge, and the USB
// library's function table over the simulated download drive: each writes the
// image into a blank module, which then arrives on the bus with its version;
// the injected failures come back as the libraries report them.
#include "hardware/sim/burn_devices.h"

#include "hardware/sim/firmware_image.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hardware/device_classes.h"
#include "hardware/tolvex_api.h"
#include "hardware/usb_lib_api.h"
#include "platform/drives.h"
#include "platform/module.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/temp_station.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Without a bridge the profile gets download drive E instead, so a blank module has exactly one
// way in: Blank(true) is written through the bridge library, Blank(false) through the drive table.
// Open uses the same letter.
SimModuleProfile Blank(bool bridge) {
    SimModuleProfile p;
    p.burn.blank = true;
    p.bridge = bridge;
    if (!bridge) p.burn.downloadDrive = L'E';
    return p;
}

// Loads the bridge library by name and calls it only through looked-up exports. The constructor
// prepares the three files a download takes, and each test starts from its own blank module.
class TolvexTest : public ::testing::Test {
  protected:
    TolvexTest() : sim_(Blank(true)) {
        library_ = LoadLibraryW(L"Tolvex.dll");
        getDevInfo_ = reinterpret_cast<FP_GetDevInfoFn>(GetProcAddress(library_, "FP_GetDevInfo"));
        download_ = reinterpret_cast<FP_DownloadFn>(GetProcAddress(library_, "FP_Download"));
        reset_ = reinterpret_cast<FP_ResetToCacheFn>(GetProcAddress(library_, "FP_ResetToCache"));
        // The version text put in here is what the module must report once it has been written and
        // reset. The ROM and IAP files are plain short texts.
        const Bytes app = SimMakeFirmwareImage("XR6112_APP_V5.0.0", 5000);
        folder_.WriteFile("rom.bin", "ROM");
        folder_.WriteFile("iap.bin", "IAP-PROGRAM");
        folder_.WriteFile("app.bin", std::string(app.begin(), app.end()));
    }
    // The body runs before the members are destroyed, so the library is released while the
    // simulated station and the folder still exist. The three function pointers must not be called
    // after this.
    ~TolvexTest() override { FreeLibrary(library_); }
    // FP_Download takes narrow paths. The string returned is a temporary, so its c_str() is good
    // only until the end of the call it is passed to.
    std::string Path(const char* name) { return PlatWideToMultiByte(CP_ACP, folder_.WinPath(name)); }

    TempStation folder_;
    SimModuleFixture sim_;
    HMODULE library_ = nullptr;
    FP_GetDevInfoFn getDevInfo_ = nullptr;
    FP_DownloadFn download_ = nullptr;
    FP_ResetToCacheFn reset_ = nullptr;
};

TEST_F(TolvexTest, DownloadAndResetBringTheModuleOnTheBus) {
    // Checked here because a fatal assertion cannot be used in a constructor. Stopping now keeps
    // the test from calling a null pointer.
    ASSERT_TRUE(library_ && getDevInfo_ && download_ && reset_);
    // The fill is not zero, so the text read below can end only at a zero the library wrote
    // itself.
    std::vector<std::uint8_t> info(TOLVEX_DEV_INFO_SIZE, 0xEE);
    EXPECT_EQ(getDevInfo_(info.data()), 1);
    // rfind from position 0 is a prefix test: it gives 0 only when the text starts with the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())).rfind("TVX-BRIDGE", 0), 0u);
    EXPECT_EQ(download_(0x24000, 1, Path("rom.bin").c_str(), 1, Path("iap.bin").c_str(), 1,
                        Path("app.bin").c_str(), 1),
              1);
    // File 1 is the first path passed, and address 3 is the 0x24000 given for the application. The
    // module is still absent, because a download only stores the files.
    SimBridgeFunction& bridge = *sim_.station().Bridge();
    EXPECT_EQ(bridge.File(1), Bytes({'R', 'O', 'M'}));
    EXPECT_EQ(bridge.Address(3), 0x24000u);
    EXPECT_FALSE(sim_.station().ModulePresent());
    EXPECT_EQ(reset_(), 1);
    // The module arrives some time after the reset returns, so its presence and version are read
    // only once the bus has settled.
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(5000));
    EXPECT_TRUE(sim_.station().ModulePresent());
    EXPECT_EQ(sim_.module().Identity().appVersion, "XR6112_APP_V5.0.0");
}

TEST_F(TolvexTest, FailuresOfTheBridge) {
    // One missing file fails the whole download, even though the other two exist.
    EXPECT_EQ(download_(0x24000, 1, Path("missing.bin").c_str(), 1, Path("iap.bin").c_str(), 1,
                        Path("app.bin").c_str(), 1),
              0);
    EXPECT_EQ(reset_(), 0);  // nothing complete to run
    sim_.station().Bridge()->FailStep(SimBridgeStep::DevInfo);
    EXPECT_EQ(getDevInfo_(nullptr), 0);
    sim_.station().UnplugBridge();
    // All three files exist this time, so the 0 comes from the unplugged bridge.
    EXPECT_EQ(download_(0x24000, 1, Path("rom.bin").c_str(), 1, Path("iap.bin").c_str(), 1,
                        Path("app.bin").c_str(), 1),
              0);
    EXPECT_FALSE(sim_.station().ModulePresent());
}

TEST(TolvexVariantTest, VariantLacksErase) {
    PlatSetLibraryDir(PlatLibraryDirPosix() + "/variants/noerase");
    HMODULE variant = LoadLibraryW(L"Tolvex.dll");
    // Called before ASSERT_NE, which leaves the test at once on failure; otherwise later tests
    // would load from the variant folder too.
    PlatSetLibraryDir("");
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(GetProcAddress(variant, "FP_Erase"), nullptr);
    // Finding FP_Download shows that the null for FP_Erase means a lacking export and not a failed
    // lookup in general.
    EXPECT_NE(GetProcAddress(variant, "FP_Download"), nullptr);
    FreeLibrary(variant);
}

class UsbLibTest : public ::testing::Test {
  protected:
    UsbLibTest() : sim_(Blank(false)) {
        EXPECT_EQ(USB_GetFunList(&table_), 0u);
        image_ = SimMakeFirmwareImage("XR6112_APP_V6.0.0", 3000);
        // The two zero bytes lie behind the image and are not counted: n image bytes give a buffer
        // of n + 2 and an imageLength of n. They must be added before data() is taken, since
        // push_back may move the buffer.
        image_.push_back(0), image_.push_back(0);
        params_.startAddress = 0x1F00;
        params_.image = image_.data();
        // params_ holds bare pointers into image_ and commands_, so neither may be resized or
        // replaced while a call uses it.
        params_.flashCommands = commands_;
        params_.imageLength = static_cast<std::uint32_t>(image_.size() - 2);
        params_.flags = 1;
        params_.timeCode = 1.35;
        params_.eraseMode = 1;
    }
    // Nothing checks that F matches the entry: a wrong pair of type and index still compiles, and
    // then calls through the wrong signature.
    template <class F>
    F Fn(int i) {
        return reinterpret_cast<F>(table_->fn[i]);
    }
    std::uint32_t Open(void** h) { return Fn<UsbOpenFn>(USB_FN_OPEN)("\\\\.\\E:", h); }

    SimModuleFixture sim_;
    const UsbFunList* table_ = nullptr;
    Bytes image_;
    std::uint8_t commands_[32] = {0x66, 0x99};
    DriveDownloadParams params_{};
};

TEST_F(UsbLibTest, DownloadValidateDisBootWriteTheModule) {
    void* h = nullptr;
    ASSERT_EQ(Open(&h), 0u);
    std::uint8_t version[64] = {};
    EXPECT_EQ(Fn<UsbVersionFn>(USB_FN_VERSION)(h, version), 0u);
    EXPECT_EQ(Fn<UsbParamsFn>(USB_FN_DOWNLOAD)(h, &params_), 0u);
    // This reference is used again at the end, after DISBOOT has taken the drive letter away.
    SimDownloadDrive& drive = *sim_.station().DownloadDrive();
    EXPECT_EQ(drive.StartAddress(), 0x1F00u);
    // An exact comparison is right here, as the value is only handed through; a detour over float
    // would already change 1.35.
    EXPECT_EQ(drive.TimeCode(), 1.35);
    EXPECT_EQ(drive.FlashCommands()[1], 0x99);
    EXPECT_EQ(Fn<UsbParamsFn>(USB_FN_VALIDATE)(h, &params_), 0u);
    EXPECT_EQ(Fn<UsbHandleFn>(USB_FN_DISBOOT)(h), 0u);
    EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_NO_ROOT_DIR);  // the drive went, the module comes
    // The handle outlives the drive letter and still has to be closed; the open count is checked
    // at the end.
    EXPECT_EQ(Fn<UsbHandleFn>(USB_FN_CLOSE)(h), 0u);
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(5000));
    EXPECT_TRUE(sim_.station().ModulePresent());
    EXPECT_EQ(sim_.module().Identity().appVersion, "XR6112_APP_V6.0.0");
    EXPECT_EQ(drive.OpenHandles(), 0);
}

TEST_F(UsbLibTest, InjectedStepsAndDamagedImages) {
    SimDownloadDrive& drive = *sim_.station().DownloadDrive();
    void* h = nullptr;
    ASSERT_EQ(Open(&h), 0u);
    drive.CorruptNextImage();
    // The damaged download still reports success. Only the validate step finds the bad image.
    EXPECT_EQ(Fn<UsbParamsFn>(USB_FN_DOWNLOAD)(h, &params_), 0u);
    EXPECT_EQ(Fn<UsbParamsFn>(USB_FN_VALIDATE)(h, &params_), kDriveStatusBadImage);
    drive.FailStep(SimDriveStep::DisBoot, kDriveStatusNotCpTested);
    EXPECT_EQ(Fn<UsbHandleFn>(USB_FN_DISBOOT)(h), kDriveStatusNotCpTested);
    EXPECT_EQ(Fn<UsbHandleFn>(USB_FN_CLOSE)(h), 0u);
    // The injected status is 0, yet the caller must see USB_STATUS_OPEN_FAILED: for this step the
    // injected value is not passed on, unlike for DISBOOT above.
    drive.FailStep(SimDriveStep::Open, 0);
    EXPECT_EQ(Open(&h), USB_STATUS_OPEN_FAILED);
    EXPECT_FALSE(sim_.station().ModulePresent());
    EXPECT_EQ(Fn<UsbOpenFn>(USB_FN_OPEN)("", &h), USB_STATUS_BAD_ARGUMENT);
}

}  // namespace
