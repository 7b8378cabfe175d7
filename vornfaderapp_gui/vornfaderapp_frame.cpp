#include "vornfaderapp_frame.h"

#include <wx/fontenum.h>

#include <algorithm>
#include <cstdio>

#include "picture.h"

namespace {

constexpr long kFrameStyle =
    wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxMINIMIZE_BOX | wxSYSTEM_MENU | wxTAB_TRAVERSAL;

const wxColour kWhite(255, 255, 255);
const wxSize kFieldSize(100, 25);
const wxSize kLogoSize(600, 100);
const wxSize kHomeSize(100, 100);
const wxSize kSliderSize(100, 200);

// The maker's face, then one that has a true Light weight (fonts-open-sans). fontconfig's own
// substitute for a missing light face is a hairline (DejaVu Sans ExtraLight), too faint to read
// on the coloured buttons, so without either face the panel takes the default face's regular
// weight instead. Windows ships Segoe UI Light, a family of its own in GDI; Wine has no light
// face at all and so takes the regular weight.
constexpr const char* kLightFaces[] = {"Burlingame Pro",
#ifdef __WXMSW__
                                       "Segoe UI Light",
#endif
                                       "Open Sans"};

wxFont findWindowFont() {
  for (const char* face : kLightFaces) {
    if (!wxFontEnumerator::IsValidFacename(face)) continue;
    const wxFont font(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false,
                      face);
    if (font.IsOk()) return font;
  }
  return wxFont(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
}

// Looking a face up enumerates every installed font; the fonts do not change while the panel
// runs, so every window takes the first window's answer.
const wxFont& windowFont() {
  static const wxFont font = findWindowFont();
  return font;
}

// The badge: two lines of text, the name over the state.
const wxSize kBadgeSize(100, 44);

struct BadgeColours {
  wxColour background;
  wxColour text;
};

// Each pair reaches a contrast of at least 4.5:1, and the tones differ in hue and in lightness,
// so they also part for an operator who does not see red from green.
BadgeColours coloursOf(BadgeTone tone) {
  switch (tone) {
    case BadgeTone::Active:
      return {wxColour(27, 110, 40), *wxWHITE};
    case BadgeTone::Armed:
      return {wxColour(255, 165, 0), *wxBLACK};
    case BadgeTone::Warning:
      return {wxColour(255, 221, 51), *wxBLACK};
    case BadgeTone::Alarm:
      return {wxColour(190, 20, 20), *wxWHITE};
    case BadgeTone::Neutral:
      break;
  }
  return {wxColour(228, 228, 228), *wxBLACK};
}

void reportUnimplemented(const char* handler) {
  std::printf("Event handler '%s' not implemented!\n", handler);
  std::fflush(stdout);
}

}  // namespace

vornfaderapp_frame::vornfaderapp_frame(wxWindow* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style | kFrameStyle) {
  SetSize(wxSize(200, 700));
  SetTitle("Vorn Fader App");
  // Before any control exists, so that every control inherits it.
  SetFont(windowFont());

  frame_menubar = new wxMenuBar();
  SetMenuBar(frame_menubar);

  frame_statusbar = CreateStatusBar(2);
  const int status_widths[] = {100, -1};
  frame_statusbar->SetStatusWidths(2, status_widths);
  frame_statusbar->SetStatusText("Status:", 0);
  frame_statusbar->SetStatusText("Ready", 1);

  auto* grid_sizer_1 = new wxGridSizer(9, 1, 0, 0);

  // wxFIXED_MINSIZE takes a control's current size as its minimum, so every control is created
  // at its minimum size already. The borders place the controls along the column; several
  // controls reach beyond their ninth of the window on purpose.
  logo_button = new wxBitmapButton(
      this, wxID_ANY,
      vornfaderapp_gui::loadPicture("images/Logo-converted.png",
                                    "the logo button shows no picture"),
      wxDefaultPosition, kLogoSize, wxBORDER_NONE | wxBU_AUTODRAW | wxBU_EXACTFIT);
  logo_button->SetMinSize(kLogoSize);
  logo_button->SetBackgroundColour(kWhite);
  logo_button->SetMaxSize(kLogoSize);
  grid_sizer_1->Add(logo_button, 0, wxALIGN_CENTER_HORIZONTAL | wxFIXED_MINSIZE | wxTOP, 25);

  logoPicture_ = logo_button->GetBitmapLabel();

  // Two lines where the label had one: the border puts them midway between the logo's picture
  // and the upper-limit field, over the logo button's blank lower margin. Bold, as a light
  // stroke fades on the coloured tones.
  text_1 = new wxStaticText(this, wxID_ANY, "Vorn 127", wxDefaultPosition, kBadgeSize,
                            wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE);
  text_1->SetMinSize(kBadgeSize);
  wxFont badgeFont = windowFont();
  badgeFont.SetWeight(wxFONTWEIGHT_BOLD);
  text_1->SetFont(badgeFont);
  grid_sizer_1->Add(text_1, 0, wxALIGN_CENTER | wxFIXED_MINSIZE | wxTOP, 32);

  max_pos = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8("180°"), wxDefaultPosition,
                           kFieldSize, wxTE_CENTRE | wxTE_PROCESS_ENTER);
  max_pos->SetMinSize(kFieldSize);
  grid_sizer_1->Add(max_pos, 0, wxALIGN_CENTER | wxBOTTOM | wxFIXED_MINSIZE, 25);

  pos_slider = new wxSlider(this, wxID_ANY, 0, -180, 180, wxDefaultPosition, kSliderSize,
                            wxSL_INVERSE | wxSL_VALUE_LABEL | wxSL_VERTICAL);
  pos_slider->SetMinSize(kSliderSize);
  grid_sizer_1->Add(pos_slider, 0, wxALIGN_CENTER | wxTOP, 62);

  min_pos = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8("-180°"), wxDefaultPosition,
                           kFieldSize, wxTE_CENTRE | wxTE_PROCESS_ENTER);
  min_pos->SetMinSize(kFieldSize);
  grid_sizer_1->Add(min_pos, 0, wxALIGN_CENTER | wxTOP, 150);

  max_trq = new wxTextCtrl(this, wxID_ANY, "max trq", wxDefaultPosition, kFieldSize,
                           wxTE_CENTRE | wxTE_PROCESS_ENTER);
  max_trq->SetMinSize(kFieldSize);
  grid_sizer_1->Add(max_trq, 0, wxALIGN_CENTER | wxTOP, 75);

  gear_ratio_input = new wxTextCtrl(this, wxID_ANY, "gear ratio", wxDefaultPosition, kFieldSize,
                                    wxTE_CENTRE | wxTE_PROCESS_ENTER);
  gear_ratio_input->SetMinSize(kFieldSize);
  grid_sizer_1->Add(gear_ratio_input, 0, wxALIGN_CENTER | wxBOTTOM, 0);

  home_button =
      new wxBitmapButton(this, wxID_ANY,
                         vornfaderapp_gui::loadPicture("./images/home-converted.jpg",
                                                       "the home button shows no picture"),
                         wxDefaultPosition, kHomeSize);
  home_button->SetMinSize(kHomeSize);
  grid_sizer_1->Add(home_button, 0, wxALIGN_CENTER | wxBOTTOM | wxFIXED_MINSIZE, 0);

  state_button = new wxButton(this, wxID_ANY, "Activate");
  grid_sizer_1->Add(state_button, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 25);

  SetSizer(grid_sizer_1);
  Layout();

  bindEvents();
}

void vornfaderapp_frame::fitWidth(int width) {
  width = std::clamp(width, kCompactWidth, kFullWidth);
  SetSize(wxSize(width, kHeight));
  if (width < kFullWidth) {
    const int widths[] = {-1, 0};
    frame_statusbar->SetStatusWidths(2, widths);
  } else {
    const int widths[] = {100, -1};
    frame_statusbar->SetStatusWidths(2, widths);
  }
  showLogoAt(width);
  Layout();
}

// The picture's middle kFullWidth pixels are the logo proper; a narrower window shows them
// scaled down rather than cut.
void vornfaderapp_frame::showLogoAt(int width) {
  if (!logoPicture_.IsOk()) return;
  if (width >= kFullWidth || logoPicture_.GetWidth() < kFullWidth) {
    logo_button->SetBitmapLabel(logoPicture_);
    return;
  }
  const wxImage whole = logoPicture_.ConvertToImage();
  const wxImage middle = whole.GetSubImage(
      wxRect((whole.GetWidth() - kFullWidth) / 2, 0, kFullWidth, whole.GetHeight()));
  const int height = whole.GetHeight() * width / kFullWidth;
  logo_button->SetBitmapLabel(wxBitmap(middle.Scale(width, height, wxIMAGE_QUALITY_HIGH)));
}

void vornfaderapp_frame::showBadge(const wxString& name, const wxString& state, BadgeTone tone) {
  const wxString text = state.empty() ? name : name + "\n" + state;
  const BadgeColours colours = coloursOf(tone);
  if (text_1->GetLabel() != text) text_1->SetLabel(text);
  if (text_1->GetBackgroundColour() != colours.background) {
    text_1->SetBackgroundColour(colours.background);
    text_1->SetForegroundColour(colours.text);
    text_1->Refresh();
  }
}

void vornfaderapp_frame::bindEvents() {
  logo_button->Bind(wxEVT_BUTTON, &vornfaderapp_frame::logo_click, this);
  max_pos->Bind(wxEVT_TEXT_ENTER, &vornfaderapp_frame::set_max_pos, this);
  for (const auto& type :
       {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
        wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
        wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED}) {
    pos_slider->Bind(type, &vornfaderapp_frame::slider_changed, this);
  }
  // Bound a second time: runs first, and a handler that does not skip hides the first binding.
  pos_slider->Bind(wxEVT_SCROLL_CHANGED, &vornfaderapp_frame::slider_changed, this);
  min_pos->Bind(wxEVT_TEXT_ENTER, &vornfaderapp_frame::set_min_pos, this);
  max_trq->Bind(wxEVT_TEXT_ENTER, &vornfaderapp_frame::set_max_trq, this);
  gear_ratio_input->Bind(wxEVT_TEXT_ENTER, &vornfaderapp_frame::set_gear_ratio, this);
  home_button->Bind(wxEVT_BUTTON, &vornfaderapp_frame::home_click, this);
  state_button->Bind(wxEVT_BUTTON, &vornfaderapp_frame::state_click, this);
}

void vornfaderapp_frame::logo_click(wxCommandEvent& event) {
  reportUnimplemented("logo_click");
  event.Skip();
}

void vornfaderapp_frame::set_max_pos(wxCommandEvent& event) {
  reportUnimplemented("set_max_pos");
  event.Skip();
}

void vornfaderapp_frame::slider_changed(wxScrollEvent& event) {
  reportUnimplemented("slider_changed");
  event.Skip();
}

void vornfaderapp_frame::set_min_pos(wxCommandEvent& event) {
  reportUnimplemented("set_min_pos");
  event.Skip();
}

void vornfaderapp_frame::set_max_trq(wxCommandEvent& event) {
  reportUnimplemented("set_max_trq");
  event.Skip();
}

void vornfaderapp_frame::set_gear_ratio(wxCommandEvent& event) {
  reportUnimplemented("set_gear_ratio");
  event.Skip();
}

void vornfaderapp_frame::home_click(wxCommandEvent& event) {
  reportUnimplemented("home_click");
  event.Skip();
}

void vornfaderapp_frame::state_click(wxCommandEvent& event) {
  reportUnimplemented("state_click");
  event.Skip();
}
