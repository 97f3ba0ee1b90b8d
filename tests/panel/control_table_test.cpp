// The panel's one control table carries two orders that differ and that the window's
// behaviour depends on: the lookup order (start-up names missing controls in it) and the
// wiring order (the order the handlers were always connected in).
#include "panel/control_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kLookupOrder = {
    "window_main", "btn_zoom_in", "btn_zoom_out", "btn_zoom_stop", "btn_go_to_pos",
    "scrb_zoom_pos", "comboboxtxt_zoom_mode", "comboboxtxt_zoom_speed", "lbl_zoom_pos_value",
    "btn_focus_tele", "btn_focus_wide", "btn_focus_stop", "comboboxtxt_focus_speed",
    "comboboxtxt_focus_mode", "btn_wb_p2s", "comboboxtxt_awb_mode", "lbl_man_red_gain",
    "scrb_man_red_gain", "lbl_man_blue_gain", "scrb_man_blue_gain", "chbtn_man_gain",
    "lbl_man_gain", "lbl_shutter", "scrb_man_gain", "comboboxtxt_shutter_mode", "lbl_man_iris",
    "scrb_man_iris", "chbtn_wdr_mode", "lbl_wdr_mode", "scrb_wdr_level", "chbtn_dnr_mode",
    "lbl_dnr_mode", "scrb_dnr_level", "comboboxtxt_is_level", "comboboxtxt_is_filter",
    "comboboxtxt_aperature_gain", "chbtn_mirror_mode", "chbtn_flip_mode", "chbtn_freeze",
    "chbtn_image_stabilizer_on", "comboboxtxt_video_mode", "btn_snapshot"};

// The snapshot button fifth, zoom speed before zoom mode, and no window or labels.
const std::vector<std::string> kWiringOrder = {
    "btn_zoom_in", "btn_zoom_out", "btn_zoom_stop", "btn_go_to_pos", "btn_snapshot",
    "comboboxtxt_zoom_speed", "comboboxtxt_zoom_mode", "scrb_zoom_pos", "btn_focus_tele",
    "btn_focus_wide", "btn_focus_stop", "comboboxtxt_focus_speed", "comboboxtxt_focus_mode",
    "btn_wb_p2s", "comboboxtxt_awb_mode", "scrb_man_red_gain", "scrb_man_blue_gain",
    "chbtn_man_gain", "scrb_man_gain", "comboboxtxt_shutter_mode", "scrb_man_iris",
    "chbtn_wdr_mode", "scrb_wdr_level", "chbtn_dnr_mode", "scrb_dnr_level",
    "comboboxtxt_is_level", "comboboxtxt_is_filter", "comboboxtxt_aperature_gain",
    "chbtn_mirror_mode", "chbtn_flip_mode", "chbtn_freeze", "chbtn_image_stabilizer_on",
    "comboboxtxt_video_mode"};

TEST(ControlTable, LooksTheControlsUpInTheFixedOrder) {
    std::vector<std::string> ids;
    for (const ControlRow& row : ControlTable()) {
        ids.emplace_back(row.id);
    }
    EXPECT_EQ(ids, kLookupOrder);
}

TEST(ControlTable, WiresTheControlsWithASignalInTheirOwnOrderEachOnce) {
    std::vector<std::string> ids;
    std::vector<int> positions;
    for (const ControlRow* row : WiringOrder()) {
        ids.emplace_back(row->id);
        positions.push_back(row->wiringPosition);
    }
    EXPECT_EQ(ids, kWiringOrder);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i], static_cast<int>(i + 1)) << "wiring positions run 1, 2, 3, ...";
    }
}

}  // namespace
