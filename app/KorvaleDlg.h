// The main window: one borderless, skinned dialog that is the whole user interface. The device
// list fills the left side, with a filter box above it; on the right two tabs switch between the
// network-settings form and the firmware-upgrade panel. The window paints its own background and
// title band, is dragged by that band and sized by its edges; the list takes the room it grows by.
// It owns everything else in the program.
#pragma once

#include "app/DlgBatchModify.h"
#include "controls/ColorStatic.h"
#include "controls/NumEdit.h"
#include "controls/PngButton.h"
#include "framework/Controls.h"
#include "framework/ListCtrl.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "controls/SortListCtrl.h"
#include "controls/WindowLayout.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/OnvifClock.h"
#include "devices/OnvifDevices.h"
#include "onvif/ProbeEngine.h"
#include "devices/ModifyPlan.h"
#include "discovery/DiscoveryEngine.h"
#include "framework/UiTaskQueue.h"
#include "app/DlgBatchUpgrade.h"
#include "app/DlgUpgrade.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CKorvaleDlg : public fw::CDialog {
public:
    CKorvaleDlg();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The folder of the skin images beside the executable, ending in a backslash.
    static std::wstring GetSkinFolder();

    // The client rows above this line (at 96 DPI) are the title band, by which the window is
    // dragged.
    static constexpr int kTitleBandHeight = 78;
    // How far in from its edges (at 96 DPI) the window is sized by them, as a frame would be.
    static constexpr int kSizingBorder = 5;
    // Where the window's size and place are kept: the profile's section and entry.
    static constexpr wchar_t kPlaceSection[] = L"Window";
    static constexpr wchar_t kPlaceEntry[] = L"Main";

    // Places every control from the template's layout (as the window was made) at the window's
    // present DPI and client size: the list takes what the window has grown by, the form, the
    // tabs and the upgrade panel keep their place on the right, Search and the version line at
    // the bottom.
    void LayoutControls();
    // Whether the control belongs to the network form, which the tabs show and hide together.
    static bool IsNetworkFormControl(int id);
    // The smallest client size: the template's, at the window's DPI.
    layout::Extent MinimumClientSize() const;

    BOOL PreTranslateMessage(MSG& message) override;

    HICON m_hIcon;
    CSortListCtrl m_deviceList;

    // The one road from the discovery receiver and the workers to this window's thread. Shared,
    // so that a worker nobody waits for can still post after the window has gone (the closed
    // queue drops it).
    std::shared_ptr<fw::UiTaskQueue> m_uiTasks = std::make_shared<fw::UiTaskQueue>();
    // The devices of the current search, in order of arrival; each row of the list carries its
    // record's position.
    DeviceTable m_devices;
    DiscoveryEngine m_discovery;
    // The ONVIF devices' search beside ours, and the logins the user asked for ("Log in..."); a
    // new search leaves the logins of the last one behind (their answers are for its rows).
    onvif::ProbeEngine m_onvifDiscovery;
    std::unique_ptr<OnvifReadBatch> m_onvifLogins;
    // "Set clock" on the selected ONVIF rows: the batch, which of them is the latest (answers of
    // an earlier one are dropped), how many devices have still to answer, and what went wrong,
    // told once all have.
    std::unique_ptr<OnvifClockBatch> m_onvifClocks;
    std::uint64_t m_clockRun = 0;
    std::size_t m_clocksPending = 0;
    std::wstring m_clockFailures;
    std::uint64_t m_searchNumber = 0;

    // Address values hold the first octet in the most significant byte, as the IP address
    // controls do. m_oldIp is the selected device's present address; ending in 0 or 255 it
    // means that no usable device is selected.
    DWORD m_oldIp = 0;
    DWORD m_newIp = 0;
    DWORD m_netmask;
    DWORD m_gateway = 0;
    // The selected device, copied from the record of the last clicked row.
    std::optional<DeviceRecord> m_selectedDevice;
    int m_dhcp = 0;
    CPngButton m_btnClose;
    CColorStatic m_title;
    CPngButton m_btnMinimize;
    DWORD m_dns = 0;
    std::wstring m_httpPort;
    std::wstring m_rtspPort;
    std::wstring m_mobilePort;
    std::wstring m_password;
    CDlgUpgrade m_upgradePanel;
    std::wstring m_userName = L"admin";
    // Basic-authentication token of the last credential check, 8-bit text.
    std::string m_authToken;
    CPngButton m_btnModifyTab;
    CPngButton m_btnUpgradeTab;
    CPngButton m_btnSearch;
    CPngButton m_btnModifyIp;
    CNumEdit m_editHttpPort;
    CNumEdit m_editRtspPort;
    CNumEdit m_editMobilePort;
    fw::CFont m_font;

    // Empties the list and broadcasts a search from every local address.
    void OnSearch();
    // Ends the receiver thread and closes every socket; runs once per window.
    void StopDiscovery();
    // Closing: asks the workers of every window to stop (the upgrade panel's, the batch
    // dialogs', the receiver), then waits for them all until one deadline.
    void StopEveryWorker();

    // Whether a credential check started by Modify IP is still waiting for the device.
    bool ModifyIpBusy() const { return m_modifyIpBusy; }

    // On this window's thread: adds the batch's new devices to the list with one repaint.
    void OnSearchBatch(std::span<const ReceivedReply> batch);
    void OnOnvifBatch(std::span<const OnvifSighting> found);
    // "Log in...": the selected ONVIF devices, with the form's user name and password, side by
    // side; each row fills in as its answer comes.
    void OnOnvifLogin();
    void OnOnvifReading(std::uint64_t searchNumber, const std::string& endpoint,
                        const OnvifReading& reading);
    // "Set clock": the selected ONVIF devices' clocks set from this computer's, with the form's
    // user name and password, side by side; each row's offset shows what was read back, and a
    // message box tells the devices that failed once all have answered.
    void OnOnvifClock();
    void OnOnvifClockSet(std::uint64_t run, const OnvifSighting& device,
                         const ClockOutcome& outcome);
    // The ONVIF devices of the selected rows, and the form's credentials as ONVIF takes them.
    // The table positions of the selected rows, in the list's current order.
    std::vector<std::size_t> SelectedPositions() const;
    std::vector<OnvifSighting> SelectedOnvifDevices() const;
    onvif::Credentials OnvifCredentials();

    // Copies of the records of the selected rows, in the list's current order.
    std::vector<DeviceRecord> SelectedRecords() const;
    // The list's context menu as it would open now, its entries greyed where they do not apply.
    fw::OwnedMenu CreateListMenu() const;
    // Puts the selected rows on the clipboard as tab-separated text under the column captions.
    void CopySelectedRows();
    // Writes every row the list shows, in its order, to a CSV file at `path` (UTF-8 with a byte
    // order mark, the column captions first), whole or not at all. A failure is told in a message
    // box; returns whether the file was written.
    bool ExportList(const std::wstring& path);
    // The batch dialogs over the selected devices; one already open comes to the front instead.
    void OpenBatchModify();
    void OpenBatchUpgrade();
    // The batch address dialog, once opened; its window may have been closed since. An object
    // is replaced only after its window is gone, and the last ones go with this object.
    std::unique_ptr<CDlgBatchModify> m_batchModify;
    // The batch upgrade dialog, once opened, the same way.
    std::unique_ptr<CDlgBatchUpgrade> m_batchUpgrade;

protected:
    void DoDataExchange(fw::CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnPaint();
    BOOL OnEraseBkgnd(HDC dc);
    // Moved to a monitor of another scale: the window takes the suggested rectangle, and its
    // controls, fonts, columns and pictures the new scale.
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
    HCURSOR OnQueryDragIcon();
    void OnLButtonDown(UINT flags, POINT point);
    // A double click on the title band maximises the window, or restores it.
    void OnLButtonDblClk(UINT flags, POINT point);
    void OnSize(UINT type, int width, int height);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    // The edges and corners size the window; it has no frame of its own.
    LRESULT OnNcHitTest(POINT point);
    void OnClose();
    void OnCloseButton();
    void OnMinimizeButton();
    void OnModifyTab();
    void OnUpgradeTab();
    void OnDestroy();

    // The device list and the form (row click, DHCP box, web page).
    void InitDeviceListColumns();
    void OnDeviceListClick(NMHDR* header, LRESULT* result);
    void OnDeviceListDblClk(NMHDR* header, LRESULT* result);
    void OnDhcpCheck();

    // The list's context menu and keys (Ctrl+A selects every row, Ctrl+C copies).
    void OnContextMenu(HWND window, POINT point);
    void OnDeviceListKeyDown(NMHDR* header, LRESULT* result);
    void OnListOpenWeb();
    void OnListExport();
    // The filter box: the list shows the rows that contain its text, as it is typed.
    void OnFilterChange();

    // Checks the edited settings and starts the credential check off this thread; the rest
    // follows in FinishModifyIp once the device has answered.
    void OnModifyIp();
    void FinishModifyIp(const ModifyForm& form, const CredentialResult& credentials);
    // A device known only through ONVIF: its login is the credential check, and the settings go
    // as the device service's calls, as in the batch.
    void ModifyOnvifDevice(const ModifyForm& form, const OnvifPart& device);
    // After the credentials were accepted: the rest of the plan, and its question; the settings
    // to send, or nothing when refused or not confirmed.
    std::optional<ModifySettings> PlanAcceptedModify(const ModifyForm& form);

    DECLARE_MESSAGE_MAP()

private:
    // The record of the row under the pointer, or null below the rows.
    const DeviceRecord* RecordUnderCursor() const;
    // The record a row shows, or null for a row that is not there.
    const DeviceRecord* RecordOfRow(int row) const;
    // The row's cells as the window shows them, in UTF-8.
    std::vector<std::string> RowCells(int row) const;
    // Every column's text of the device as its row shows it.
    static std::vector<std::wstring> RowTexts(const DeviceRecord& device);
    // Puts the table's changes into the list: the rows of changed records get their new texts,
    // the added records new rows, with one repaint.
    void ShowTableChanges(const std::vector<std::size_t>& added);
    static std::vector<std::string> ColumnCaptions();
    static void OpenWebPage(const DeviceRecord& device);
    // The form as Modify IP reads it.
    ModifyForm ReadModifyForm() const;

    void PlaceUpgradePanel();
    // The place of every control as the window opens at its smallest size (the template's, the
    // picture buttons sized to their pictures).
    void TakeBaseLayout();
    void AddSizingFrame();
    bool InTitleBand(POINT point) const;
    // The size and place of the last session, when they are whole and still on a monitor; saved
    // when the window goes.
    void RestorePlace();
    void SavePlace() const;
    void PaintBackground(HDC dc) const;
    // The artwork behind the controls, loaded once: a window being resized paints it many times.
    fw::OwnedBitmap m_artwork;
    void PaintMinimized(HDC dc) const;
    void ShowNetworkForm(bool show) const;
    void ShowActiveTab(CPngButton& active);

    // The list's repaints while replies keep coming: at most one per kListPaintMs. Rows go in
    // with drawing off; the list is shown at once when it was last shown long enough ago, else
    // when no batch has come for kListQuietMs.
    void ShowListedRows();
    static constexpr UINT_PTR kListPaintTimer = 1;
    static constexpr ULONGLONG kListPaintMs = 50;
    static constexpr ULONGLONG kListQuietMs = 10;
    bool m_listHeldBack = false;
    ULONGLONG m_listShownAt = 0;
    // When Search was clicked, for the trace of how long the list took.
    ULONGLONG m_searchClickedAt = 0;
    bool m_firstPaintTraced = false;

    bool m_modifyIpBusy = false;

    // The template's layout as the window was made: each control's place and the client size,
    // in the pixels of m_baseDpi, the scale the window was made at.
    struct ControlPlace {
        int id;
        layout::Box box;
        layout::Anchor anchor;
        bool keepsSize;
    };
    std::vector<ControlPlace> m_baseLayout;
    layout::Extent m_baseClient;
    UINT m_baseDpi = fw::kDefaultDpi;
    // The scale the window is laid out for now.
    UINT m_dpi = fw::kDefaultDpi;
};
