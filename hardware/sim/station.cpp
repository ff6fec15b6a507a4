// The simulated station: see station.h.
#include "hardware/sim/station.h"

#include "hardware/device_classes.h"
#include "platform/drives.h"

namespace {

// Builds one module with its signal lines and puts it on the simulated USB bus behind either a
// direct driver or a test board, adding a Siu board, a bridge and a download drive where the
// profile asks for them. Unplugging, re-enumeration and firmware installs all act on the module's
// device id, and the first two also on its answer pipe. An id of 0 marks a device the profile left
// out, so plugging it reports false.
bool Plug(PlatUsbDeviceId id) { return id != 0 && PlatUsbPlug(id); }

}  // namespace

// The module is constructed from lines_, so the class must declare lines_ before module_. The Siu
// board later receives the same two objects, which is how a level it drives reaches this module.
SimStation::SimStation(const SimModuleProfile& profile)
    : profile_(profile),
      lines_(std::make_shared<SimLines>()),
      module_(std::make_shared<SimModule>(profile, lines_)) {
    const SimUsbIdentity& u = profile.usb;
    // Exactly one of direct_ and sensorBoard_ is set here; later code tests sensorBoard_ to find
    // the module's pipe.
    if (profile.directDriver) {
        direct_ = std::make_shared<SimDirectFunction>(module_);
        moduleId_ = PlatUsbAttach(PlatUsbMakeRecord(kBiometricSetupClass, kModuleDriverInterfaceClass, u.vid,
                                                    u.pid, u.rev, u.instance, L"Fingerprint module"),
                                  direct_, !profile.burn.blank);
        // The action captures a copy of the id, so it does not depend on the station object.
        const PlatUsbDeviceId id = moduleId_;
        direct_->Pipe().SetUnplugAction([id] { PlatUsbUnplug(id); });
    } else {
        sensorBoard_ = std::make_shared<SimBoardFunction>(module_);
        moduleId_ = PlatUsbAttach(PlatUsbMakeRecord(kUsbSetupClass, kBoardInterfaceClass, u.vid, u.pid, u.rev,
                                                    u.instance, L"Fingerprint sensor test board"),
                                  sensorBoard_, !profile.burn.blank);
        const PlatUsbDeviceId id = moduleId_;
        sensorBoard_->Pipe().SetUnplugAction([id] { PlatUsbUnplug(id); });
    }
    if (profile.siu.present) {
        siu_ = std::make_shared<SimSiuBoard>(profile.siu, lines_, module_);
        siuBoard_ = std::make_shared<SimBoardFunction>(siu_);
        siuId_ = PlatUsbAttach(PlatUsbMakeRecord(kUsbSetupClass, kBoardInterfaceClass, kSiuBoardVid,
                                                 kSiuBoardPid, 0x0100, profile.siu.instance, L"Siu board"),
                               siuBoard_);
        const PlatUsbDeviceId id = siuId_;
        siuBoard_->Pipe().SetUnplugAction([id] { PlatUsbUnplug(id); });
    }
    // The module leaves the bus (dropping what it had not sent) and comes back.
    const PlatUsbDeviceId module = moduleId_;
    // A raw pointer into the function object, which must therefore outlive the re-enumerator's use
    // of it.
    SimAnswerPipe* pipe = sensorBoard_ ? &sensorBoard_->Pipe() : &direct_->Pipe();
    reenumerator_ = std::make_unique<SimReenumerator>(
        [module, pipe] {
            // Unplugging comes first, so the flush also drops answers queued up to that moment.
            PlatUsbUnplug(module);
            pipe->Flush();
        },
        [module] { PlatUsbPlug(module); }, profile.burn.arrivalDelayMs);
    SimReenumerator* reenumerator = reenumerator_.get();
    pipe->SetReenumerateAction([reenumerator] { reenumerator->LeaveAndReturn(); });
    module_->SetLeaveBusAction([reenumerator] { reenumerator->LeaveAndReturn(); });
    // Firmware written from outside: the module holds it and comes onto the bus.
    std::weak_ptr<SimModule> weak = module_;
    // The bridge and the drive both keep this action; the weak pointer stops them from keeping the
    // module alive. The image is installed before the return is scheduled, so the module comes
    // back already holding it.
    auto install = [weak, reenumerator](const std::vector<std::uint8_t>& image) {
        if (auto m = weak.lock()) m->InstallFirmware(image);
        reenumerator->ReturnLater();
    };
    if (profile.bridge) {
        bridgeFunction_ = std::make_shared<SimBridgeFunction>(install);
        bridgeId_ = PlatUsbAttach(PlatUsbMakeRecord(kBridgeSetupClass, kBridgeInterfaceClass, kBridgeVid,
                                                    kBridgePid, 0x0100, L"5&3A2B1C&0&3", L"USB bridge"),
                                  bridgeFunction_);
    }
    if (profile.burn.downloadDrive != 0) {
        drive_ = std::make_shared<SimDownloadDrive>(profile.burn.downloadDrive, install);
        PlatRegisterDevice(std::wstring(L"\\\\.\\") + profile.burn.downloadDrive + L":", drive_);
        // Only a blank module shows its drive from the start.
        if (profile.burn.blank) drive_->Show();
    }
}

SimStation::~SimStation() {
    // Both actions hold a raw pointer to the re-enumerator, so they are cleared before anything is
    // torn down.
    module_->SetLeaveBusAction(nullptr);
    (sensorBoard_ ? sensorBoard_->Pipe() : direct_->Pipe()).SetReenumerateAction(nullptr);
    if (drive_) {
        drive_->Hide();
        // The path must be spelled exactly as at registration; for letter E it is \\.\E: in both
        // places.
        PlatUnregisterDevice(std::wstring(L"\\\\.\\") + drive_->Letter() + L":");
    }
    for (PlatUsbDeviceId id : {moduleId_, siuId_, bridgeId_})
        if (id != 0) PlatUsbDetach(id);
    reenumerator_.reset();  // a return still pending finds the module gone
}

std::unique_ptr<SimStation> SimStation::FromFile(const std::wstring& profilePath, std::string* error) {
    SimModuleProfile p;
    if (!SimLoadModuleProfile(profilePath, &p, error)) return nullptr;
    return std::make_unique<SimStation>(p);
}

PlatUsbDeviceRecord SimStation::ModuleRecord() const {
    PlatUsbDeviceInfo info;
    PlatUsbDeviceById(moduleId_, &info);
    return info.record;
}

bool SimStation::PlugModule() { return Plug(moduleId_); }

bool SimStation::UnplugModule() {
    // A failed unplug leaves the queued answers in place.
    if (!PlatUsbUnplug(moduleId_)) return false;
    (sensorBoard_ ? sensorBoard_->Pipe() : direct_->Pipe()).Flush();
    return true;
}

bool SimStation::ModulePresent() const {
    PlatUsbDeviceInfo info;
    return PlatUsbDeviceById(moduleId_, &info) && info.present;
}

bool SimStation::PlugSiu() { return Plug(siuId_); }

bool SimStation::UnplugSiu() {
    // Without a Siu board the id is 0 and siuBoard_ is null, so this test also protects the flush
    // below.
    if (siuId_ == 0 || !PlatUsbUnplug(siuId_)) return false;
    siuBoard_->Pipe().Flush();
    return true;
}

bool SimStation::PlugBridge() { return Plug(bridgeId_); }

bool SimStation::UnplugBridge() { return bridgeId_ != 0 && PlatUsbUnplug(bridgeId_); }

void SimStation::PressPowerKey(bool pressed) {
    // The same lock the Siu board holds while it reads the key's level.
    std::lock_guard<std::mutex> g(lines_->lock);
    lines_->powerKeyPressed = pressed;
}
