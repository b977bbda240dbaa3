// The main window's controls the program drives, bound by name once the
// layout is built.
#pragma once

namespace toolkit {
class Control;
class Window;
}  // namespace toolkit

struct MainWindowControls {
  toolkit::Control* closebtn = nullptr;
  toolkit::Control* minbtn = nullptr;
  toolkit::Control* main_tablayout = nullptr;
  toolkit::Control* install_file_path_edit = nullptr;
  toolkit::Control* install_progress = nullptr;
  toolkit::Control* install_label = nullptr;
  toolkit::Control* space_need = nullptr;
  toolkit::Control* space_free = nullptr;
  toolkit::Control* install_setting = nullptr;
  toolkit::Control* license_link = nullptr;
  toolkit::Control* license_checkbox = nullptr;
  toolkit::Control* agree_improvement_checkbox = nullptr;
  toolkit::Control* set_layout = nullptr;
  toolkit::Control* page_layout = nullptr;
  toolkit::Control* install_btn = nullptr;
  toolkit::Control* license_text = nullptr;
  toolkit::Control* license_text_layout = nullptr;
  toolkit::Control* language_combox = nullptr;
  toolkit::Control* image_play = nullptr;
  toolkit::Control* backgroudlayout = nullptr;
  toolkit::Control* text_fail_retry = nullptr;
  toolkit::Control* text_fail_advice = nullptr;
  toolkit::Control* img_warning = nullptr;
  toolkit::Control* start_app = nullptr;
  toolkit::Control* text_startshortcut = nullptr;
};

// The controls of `window` by their names (null where the layout has none).
MainWindowControls BindMainWindowControls(const toolkit::Window& window);
