// Control, command, menu, timer and picture numbers of the window.
#pragma once

// Dialogs, menus and strings.
enum {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_VRKT_DIALOG = 102,
    IDD_MAIN = 132,
    IDR_MENU_ADD = 133,
    IDM_ABOUTBOX = 0x10,
};

// Pictures: the application icon and the button pairs (hover, normal).
enum {
    IDR_MAINFRAME = 128,
    IDI_REMOVE_HOVER = 145,
    IDI_REMOVE = 146,
    IDI_ADD_HOVER = 147,
    IDI_ADD = 148,
    IDI_REMOVE_ALL_HOVER = 149,
    IDI_REMOVE_ALL = 150,
    IDI_HELP_HOVER = 153,
    IDI_HELP = 154,
    IDI_BURN_HOVER = 157,
    IDI_BURN = 158,
    IDI_EJECT_HOVER = 159,
    IDI_EJECT = 160,
    IDI_ERASE_HOVER = 161,
    IDI_ERASE = 162,
    IDI_LOAD_HOVER = 163,
    IDI_LOAD = 164,
};

// Controls of the main panel.
enum {
    IDC_EJECT = 4,
    IDC_LOAD = 5,
    IDC_LIST_FILES = 1002,
    IDC_SAVE_PATH = 1003,
    IDC_LOG = 1004,
    IDC_PROGRESS_CD = 1005,
    IDC_PROGRESS_DRIVE_BUFFER = 1006,
    IDC_PROGRESS_BUFFER = 1007,
    IDC_DRIVES = 1008,
    IDC_BURN = 1009,
    IDC_ERASE = 1010,
    IDC_SIZE = 1011,
    IDC_IMPORT_SESSION = 1012,
    IDC_UDF_BRIDGE = 1013,
    IDC_ADD = 1014,
    IDC_REMOVE = 1015,
    IDC_REMOVE_ALL = 1016,
    IDC_HELP_BUTTON = 1019,
    IDC_VOLUME_ID = 1020,
    IDC_DRIVE_LABEL = 1021,
    IDC_VOLUME_LABEL = 1022,
    IDC_STATUS_FRAME = 1023,
    IDC_CD_LABEL = 1024,
    IDC_DONATE = 1031,
    IDC_ADS_1 = 1032,
    IDC_ADS_2 = 1033,
};

// Menu commands and timers.
enum {
    ID_ADD_FILE = 32771,
    ID_ADD_FOLDER = 32772,
    IDT_STATUS = 2000,
    IDT_ADS = 32805,
};

// The toolkit takes menu item numbers below 0x7FFF only: a menu item carries
// its command's number less kMenuItemBase.
inline constexpr int kMenuItemBase = 0x1000;
constexpr int MenuItemId(int command) {
    return command - kMenuItemBase;
}
