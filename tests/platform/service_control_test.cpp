// The simulated service control manager: the state table, the rights a handle
// carries, the recorded stop and the injected failures.
#include <gtest/gtest.h>

#include "platform/handles.h"
#include "platform/service_control.h"

namespace {

// Drives the simulated service manager through the usual Windows sequence: open the manager, open
// a service with chosen rights, query or stop it, then close both handles. The simulation keeps
// its service table, granted rights, injected failures and records outside the handles, so the
// fixture resets it before and after each test. Tests set a state first, act through the Windows
// calls, and then read the records to see what reached the service.
class ServiceControl : public ::testing::Test {
  protected:
    ServiceControl() { PlatServiceReset(); }
    ~ServiceControl() override { PlatServiceReset(); }
};

TEST_F(ServiceControl, StopsARunningServiceAndRecordsIt) {
    PlatServiceSetState(L"wbiosrvc", SERVICE_RUNNING);
    // Only the difference counts, since other handles may be open in the process already.
    const std::size_t handles = PlatOpenHandleCount();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    // The name differs in letter case from the one set above and must still find the same service.
    SC_HANDLE service = OpenServiceW(manager, L"WbioSrvc", SERVICE_QUERY_STATUS | SERVICE_STOP);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // The simulated stop is complete when the call returns; no pending state has to be waited out.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));  // already stopped
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    // A second close must fail, and the count below shows that it does not release anything twice.
    EXPECT_FALSE(CloseServiceHandle(manager));
    EXPECT_EQ(PlatOpenHandleCount(), handles);

    const PlatServiceInfo info = PlatServiceGet(L"wbiosrvc");
    EXPECT_TRUE(info.installed);
    EXPECT_EQ(info.state, SERVICE_STOPPED);
    // The second stop was refused because the service was no longer running, so it is not
    // recorded.
    EXPECT_EQ(info.stopRequests, 1u);
    EXPECT_GE(info.lastStopNs, 0);
    // Holds the rights asked for when the service was opened.
    EXPECT_EQ(info.lastAccess, SERVICE_QUERY_STATUS | SERVICE_STOP);
    EXPECT_EQ(PlatServiceLastManagerAccess(), static_cast<DWORD>(SC_MANAGER_CONNECT));
}

TEST_F(ServiceControl, AHandleCarriesOnlyTheRightsItWasOpenedWith) {
    PlatServiceSetState(L"wbiosrvc", SERVICE_RUNNING);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE queryOnly = OpenServiceW(manager, L"wbiosrvc", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // Rights are fixed when the handle is opened. This one may query only, so the stop is refused
    // and the service keeps running.
    EXPECT_FALSE(ControlService(queryOnly, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").state, SERVICE_RUNNING);
    CloseServiceHandle(queryOnly);

    // A standard account: full access is refused where the stop's rights are not.
    PlatServiceSetGrantableAccess(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS | SERVICE_STOP);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The manager handle opened before the limit is still valid, so this refusal comes from the
    // service rights asked for.
    EXPECT_EQ(OpenServiceW(manager, L"wbiosrvc", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Asks for exactly the rights that may be granted, which is enough to stop the service.
    SC_HANDLE stopper = OpenServiceW(manager, L"wbiosrvc", SERVICE_QUERY_STATUS | SERVICE_STOP);
    EXPECT_TRUE(ControlService(stopper, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(stopper);

    EXPECT_EQ(OpenServiceW(manager, L"nosuchsvc", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // A manager on another machine cannot be opened.
    EXPECT_EQ(OpenSCManagerW(L"other-pc", nullptr, SC_MANAGER_CONNECT), nullptr);
    // The service exists, so the error names the missing manager handle and not the service.
    EXPECT_EQ(OpenServiceW(nullptr, L"wbiosrvc", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseServiceHandle(manager);
}

TEST_F(ServiceControl, InjectedFailuresAreConsumedInOrder) {
    PlatServiceSetState(L"wbiosrvc", SERVICE_RUNNING);
    // The last argument is how many calls fail: the next two opens are refused and the third
    // succeeds.
    PlatServiceFailNext(PlatServiceOp::OpenManager, ERROR_ACCESS_DENIED, 2);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);

    SC_HANDLE service = OpenServiceW(manager, L"wbiosrvc", SERVICE_QUERY_STATUS | SERVICE_STOP);
    SERVICE_STATUS status{};
    // Without a count one call fails. The handle has the query right, so the error can come only
    // from the injection.
    PlatServiceFailNext(PlatServiceOp::Query, ERROR_GEN_FAILURE);
    EXPECT_FALSE(QueryServiceStatus(service, &status));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    PlatServiceFailNext(PlatServiceOp::Control, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // An injected failure leaves the service untouched: no stop is recorded and it is still
    // running, so the same call succeeds next.
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").stopRequests, 0u);
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").stopRequests, 1u);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
