/*
 * Looks up the main window's controls by name and hands them back as plain pointers in one struct.
 * The struct owns none of them and does not follow later changes of the layout, so it is of use
 * only while the window's controls live.
 */
#include "Common/install_ui_mainwnd/window_controls.h"

#include "toolkit/window.h"

MainWindowControls BindMainWindowControls(const toolkit::Window& window) {
  auto find = [&window](const char* name) { return window.FindControl(name); };
  MainWindowControls controls;
  controls.closebtn = find("closebtn");
  controls.minbtn = find("minbtn");
  controls.main_tablayout = find("main_tablayout");
  controls.install_file_path_edit = find("install_file_path_edit");
  controls.install_progress = find("install_progress");
  controls.install_label = find("install_label");
  controls.space_need = find("space_need");
  controls.space_free = find("space_free");
  controls.install_setting = find("install_setting");
  controls.license_link = find("license_link");
  controls.license_checkbox = find("license_checkbox");
  controls.agree_improvement_checkbox = find("agree_improvement_checkbox");
  controls.set_layout = find("set_layout");
  controls.page_layout = find("page_layout");
  controls.install_btn = find("install_btn");
  controls.license_text = find("license_text");
  controls.license_text_layout = find("license_text_layout");
  controls.language_combox = find("language_combox");
  controls.image_play = find("image_play");
  // The string has to match the skin's spelling, here as in language_combox: corrected on this
  // side alone, the lookup finds nothing and the field stays null.
  controls.backgroudlayout = find("backgroudlayout");
  controls.text_fail_retry = find("text_fail_retry");
  controls.text_fail_advice = find("text_fail_advice");
  controls.img_warning = find("img_warning");
  controls.start_app = find("start_app");
  controls.text_startshortcut = find("text_startshortcut");
  return controls;
}
