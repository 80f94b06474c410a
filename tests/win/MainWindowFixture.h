// The main window opened modeless for one test and closed after it, for tests that act on it
// directly rather than through its modal loop. It opens at its first size and place: the ones a
// window saves as it closes are forgotten before and after each test.
#pragma once

#include "WindowTestSupport.h"
#include "app/KorvaleDlg.h"
#include "framework/WinApp.h"
#include "resource.h"

#include <gtest/gtest.h>

namespace test {

// The size and place the last main window saved, gone from the test program's profile.
inline void ForgetSavedPlace()
{
    ::WritePrivateProfileStringW(CKorvaleDlg::kPlaceSection, nullptr, nullptr,
                                 fw::CWinApp::Current()->ProfilePath().c_str());
}

class MainWindowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ForgetSavedPlace();
        ASSERT_TRUE(m_dialog.Create(IDD_MAIN, nullptr));
        PumpMessages(m_dialog.m_hWnd);
    }
    void TearDown() override
    {
        m_dialog.DestroyWindow();
        PumpMessages(nullptr);
        ForgetSavedPlace();
    }

    CKorvaleDlg m_dialog;
};

} // namespace test
