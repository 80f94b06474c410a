// The Modify IP command: the selected device's address is checked, the credentials are confirmed
// against the device off the window's thread, then the rest of the plan is checked and the new
// settings are broadcast from every endpoint. The rules are the device layer's; this file only
// reads the form and shows the answers.
#include "KorvaleDlg.h"

#include "base/CodePageText.h"
#include "base/LeadingInt.h"
#include "devices/BatchReaddress.h"
#include "devices/DeviceAddress.h"
#include "framework/BackgroundTask.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <commctrl.h>

namespace {

void ShowRefusal(ModifyRefusal refusal)
{
    fw::AppMessageBox(fw::FromAnsi(RefusalMessage(refusal)));
}

} // namespace

ModifyForm CKorvaleDlg::ReadModifyForm() const
{
    ModifyForm form;
    form.oldIp = m_oldIp;
    form.newIp = m_newIp;
    form.netmask = m_netmask;
    form.gateway = m_gateway;
    form.dns = m_dns;
    // The form disables the address fields while DHCP is ticked; then no address is sent.
    form.addressesGiven = GetDlgItem(IDC_NEW_IP).IsWindowEnabled() != FALSE;
    form.httpPort = LeadingInt(m_httpPort);
    form.rtspPort = LeadingInt(m_rtspPort);
    form.mobilePort = LeadingInt(m_mobilePort);
    form.dhcp = m_dhcp != 0;
    if (m_selectedDevice) {
        form.model = m_selectedDevice->reply.model;
        form.mac = m_selectedDevice->reply.mac;
    }
    return form;
}

void CKorvaleDlg::OnModifyIp()
{
    // The check under way answers for this press already.
    if (m_modifyIpBusy)
        return;
    UpdateData(TRUE);
    const ModifyForm form = ReadModifyForm();
    // Also what happens before any row was clicked: the present address is then 0.
    if (const ModifyRefusal refusal = CheckSelectedDevice(form); refusal != ModifyRefusal::None) {
        ShowRefusal(refusal);
        return;
    }
    if (m_selectedDevice && !NumericDeviceAddress(*m_selectedDevice)) {
        fw::AppMessageBox(fw::FromAnsi(kNotNumericAddressMessage));
        return;
    }

    if (m_selectedDevice && m_selectedDevice->OnvifOnly() && m_selectedDevice->onvif) {
        ModifyOnvifDevice(form, *m_selectedDevice->onvif);
        return;
    }

    // The device may take seconds to answer, or never: the window goes on meanwhile, with the
    // wait cursor, and the answer comes back through the task queue.
    m_modifyIpBusy = true;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    fw::RunInBackground(
        m_uiTasks,
        [device = m_selectedDevice.value_or(DeviceRecord{}), user = fw::ToAnsi(m_userName),
         password = fw::ToAnsi(m_password)] { return CheckCredentials(device, user, password); },
        [this, form](CredentialResult credentials) { FinishModifyIp(form, credentials); },
        CredentialResult{});
}

void CKorvaleDlg::FinishModifyIp(const ModifyForm& form, const CredentialResult& credentials)
{
    m_modifyIpBusy = false;
    fw::RefreshCursor();
    // The token is replaced whatever the answer.
    m_authToken = credentials.token;
    if (!credentials.Accepted()) {
        ShowRefusal(ModifyRefusal::PasswordError);
        return;
    }
    if (const std::optional<ModifySettings> settings = PlanAcceptedModify(form))
        m_discovery.SendModify(*settings);
}

void CKorvaleDlg::ModifyOnvifDevice(const ModifyForm& form, const OnvifPart& device)
{
    m_modifyIpBusy = true;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    const onvif::Credentials credentials{base::NarrowText(m_userName, base::CodePage::Utf8),
                                         base::NarrowText(m_password, base::CodePage::Utf8)};
    // The login reads the interface the calls name.
    fw::RunInBackground(
        m_uiTasks,
        [device, credentials] {
            DeviceTable table;
            const OnvifSighting sighting[] = {device.sighting};
            const std::vector<std::size_t> positions = table.MergeOnvif(sighting);
            ReadOnvifRecords(table, positions, credentials, {});
            return table;
        },
        [this, form, credentials](const DeviceTable& table) {
            m_modifyIpBusy = false;
            fw::RefreshCursor();
            if (table.Size() != 1 ||
                OnvifLoginOutcome(table.At(0)) != CredentialOutcome::Accepted) {
                ShowRefusal(ModifyRefusal::PasswordError);
                return;
            }
            const std::optional<ModifySettings> settings = PlanAcceptedModify(form);
            if (!settings)
                return;
            fw::RunInBackground(
                m_uiTasks,
                [device = *table.At(0).onvif, settings = *settings, credentials] {
                    return SendOnvifSettings(device, settings, credentials, {});
                },
                [verifyLimit = kModifyVerifyLimit](const std::string& error) {
                    if (!error.empty())
                        fw::AppMessageBox(base::WidenText(
                            ReaddressOutcomeText(
                                {ReaddressEnd::Failed, CredentialOutcome::Accepted, error},
                                verifyLimit),
                            base::CodePage::Utf8));
                },
                std::string("no answer"));
        },
        DeviceTable());
}

std::optional<ModifySettings> CKorvaleDlg::PlanAcceptedModify(const ModifyForm& form)
{
    const ModifyPlan plan = PlanModify(form);
    if (plan.refusal != ModifyRefusal::None) {
        ShowRefusal(plan.refusal);
        return std::nullopt;
    }
    if (plan.gatewayCompleted) {
        // Only the gateway field changes: whatever else was typed meanwhile stays.
        m_gateway = plan.settings.gateway;
        GetDlgItem(IDC_GATEWAY).SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(m_gateway));
    } else if (plan.askOtherSegment && fw::AppMessageBox(fw::FromAnsi(kOtherSegmentQuestion),
                                                         MB_OKCANCEL | MB_ICONWARNING) != IDOK) {
        return std::nullopt;
    }
    return plan.settings;
}
