#include <windows.h>
// The headers that build on <windows.h> come after it.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../forms.h"
#include "../sysutils.h"
#include "backend.h"

namespace ui {

namespace {

constexpr wchar_t kFormClass[] = L"TForm";
// Posted to the main form once it is shown: the files of the command line.
constexpr UINT kHandOverCommandLine = WM_APP + 1;

TStrings DroppedFiles(HDROP drop) {
  TStrings files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    files.Add(pacconv::os::Utf16ToUtf8(path));
  }
  DragFinish(drop);
  return files;
}

TForm* FormOf(HWND hwnd) { return reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm* form = FormOf(hwnd);
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  TForm::Impl& impl = *form->impl();
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
        if (auto* button = dynamic_cast<TButton*>(control); button != nullptr && button->OnClick)
          Application->Dispatch(button->OnClick, button);
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, impl.backgroundColor);
      return reinterpret_cast<LRESULT>(impl.background);
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, impl.background);
      return 1;
    }
    case WM_DROPFILES: Application->DispatchFiles(form, DroppedFiles(reinterpret_cast<HDROP>(wParam))); return 0;
    case kHandOverCommandLine: Application->HandOverCommandLine(); return 0;
    // Whatever runs can stop before its next step without harm, so the
    // session may always end; it ends for us once it has.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // Once this returns, Windows may end the process at any moment; the
      // batch only looks at messages between two files, when nothing is
      // half written.
      if (wParam) {
        if (form->OnEndSession) Application->Dispatch(form->OnEndSession, form);
        form->Close();
      }
      return 0;
    case WM_CLOSE:
      // While a handler runs the window stays and the program ends once it
      // returns; otherwise it ends now.
      if (Application->MainForm() == form)
        Application->Terminate();
      else
        ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) impl.lastFocus = GetFocus();
      return 0;
    case WM_SETFOCUS:
      if (impl.lastFocus != nullptr && IsWindow(impl.lastFocus) && IsWindowEnabled(impl.lastFocus) &&
          GetParent(impl.lastFocus) == hwnd)
        SetFocus(impl.lastFocus);
      return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void RegisterFormClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
}

bool& Initialized() {
  static bool initialized = false;
  return initialized;
}

// Keys that move between controls or press the focused button are the
// dialog manager's, as in every Windows dialog.
void Deliver(MSG& msg) {
  HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root != nullptr && FormOf(root) != nullptr && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

namespace win32 {

HWND DialogOwner() {
  TForm* main = Application->MainForm();
  if (main == nullptr || !IsWindowVisible(main->impl()->hwnd)) return nullptr;
  return main->impl()->hwnd;
}

}  // namespace win32

void TForm::Impl::ApplyFrame() {
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// ---- TForm

TForm::TForm(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>()) {
  Application->Initialize();
  impl_->style = WS_OVERLAPPEDWINDOW;
  impl_->background = GetSysColorBrush(COLOR_BTNFACE);
  impl_->backgroundColor = GetSysColor(COLOR_BTNFACE);
  impl_->font = win32::MakeFont(font_);
  impl_->hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, L"", impl_->style, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DragAcceptFiles(impl_->hwnd, TRUE);
  RECT client;
  GetClientRect(impl_->hwnd, &client);
  impl_->clientWidth = client.right;
  impl_->clientHeight = client.bottom;
}

TForm::~TForm() {
  Application->FormDestroyed(this);
  DestroyComponents();
  SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
  DestroyWindow(impl_->hwnd);
  DeleteObject(impl_->font);
}

void TForm::SetName(const std::string& name) { TComponent::SetName(name); }

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  SetWindowTextW(impl_->hwnd, pacconv::os::Utf8ToUtf16(caption).c_str());
}

void TForm::SetLeft(int left) {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  SetWindowPos(impl_->hwnd, nullptr, left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetTop(int top) {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  SetWindowPos(impl_->hwnd, nullptr, r.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetClientSize(int width, int height) {
  impl_->clientWidth = width;
  impl_->clientHeight = height;
  impl_->ApplyFrame();
}

int TForm::ClientWidth() const {
  RECT r;
  GetClientRect(impl_->hwnd, &r);
  return r.right;
}

int TForm::ClientHeight() const {
  RECT r;
  GetClientRect(impl_->hwnd, &r);
  return r.bottom;
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == bsSingle)
    impl_->style &= ~static_cast<DWORD>(WS_THICKFRAME);
  else
    impl_->style |= WS_THICKFRAME;
  impl_->ApplyFrame();
}

void TForm::SetBorderIcons(const TBorderIcons& icons) {
  DWORD& style = impl_->style;
  style &= ~static_cast<DWORD>(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  if (icons.contains(biSystemMenu)) style |= WS_SYSMENU;
  if (icons.contains(biMinimize)) style |= WS_MINIMIZEBOX;
  if (icons.contains(biMaximize)) style |= WS_MAXIMIZEBOX;
  impl_->ApplyFrame();
}

void TForm::SetColor(TColor color) {
  const int index = color == clBtnFace ? COLOR_BTNFACE : COLOR_WINDOWTEXT;
  impl_->background = GetSysColorBrush(index);
  impl_->backgroundColor = GetSysColor(index);
  InvalidateRect(impl_->hwnd, nullptr, TRUE);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  HFONT old = impl_->font;
  impl_->font = win32::MakeFont(font);
  for (TControl* c : impl_->controls)
    if (c->impl()->font == nullptr)
      SendMessageW(c->impl()->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(impl_->font), TRUE);
  DeleteObject(old);
}

void TForm::SetIconResource(const std::string& name) {
  const std::wstring id = pacconv::os::Utf8ToUtf16(name);
  HINSTANCE module = GetModuleHandleW(nullptr);
  const struct {
    WPARAM which;
    int width, height;
  } sizes[] = {{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}};
  for (const auto& s : sizes) {
    // Shared icons belong to the system, which frees them with the module.
    HANDLE icon =
        LoadImageW(module, id.c_str(), IMAGE_ICON, GetSystemMetrics(s.width), GetSystemMetrics(s.height), LR_SHARED);
    if (icon != nullptr) SendMessageW(impl_->hwnd, WM_SETICON, s.which, reinterpret_cast<LPARAM>(icon));
  }
}

void TForm::Show() {
  HWND hwnd = impl_->hwnd;
  // Tab goes from control to control in the order of the windows.
  std::vector<TControl*> tabbed;
  for (TControl* c : impl_->controls)
    if (c->TabOrder() >= 0) tabbed.push_back(c);
  std::stable_sort(tabbed.begin(), tabbed.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  HWND after = HWND_TOP;
  for (TControl* c : tabbed) {
    SetWindowPos(c->impl()->hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = c->impl()->hwnd;
  }

  if (position_ == poDesktopCenter) {
    RECT area, frame;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(hwnd, &frame);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  for (TControl* c : tabbed)
    if (c->Enabled() && (GetWindowLongPtrW(c->impl()->hwnd, GWL_STYLE) & WS_TABSTOP)) {
      SetFocus(c->impl()->hwnd);
      break;
    }
}

void TForm::Close() { SendMessageW(impl_->hwnd, WM_CLOSE, 0, 0); }

bool TForm::Visible() const { return IsWindowVisible(impl_->hwnd) != FALSE; }

// ---- TApplication

void TApplication::Initialize() {
  if (Initialized()) return;
  Initialized() = true;
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterFormClass();
}

void TApplication::Run() {
  if (mainForm_ == nullptr || terminated_) return;
  mainForm_->Show();
  // The batch of the command line starts from the loop, as a press would.
  PostMessageW(mainForm_->impl()->hwnd, kHandOverCommandLine, 0, 0);
  MSG msg;
  while (!terminated_ || handlerDepth_ > 0) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) break;
    Deliver(msg);
  }
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // For the loop that waits outside the handler.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    Deliver(msg);
  }
}

void TApplication::ShowException(const std::exception& e) {
  MessageBoxW(win32::DialogOwner(), pacconv::os::Utf8ToUtf16(e.what()).c_str(),
              pacconv::os::Utf8ToUtf16(Title()).c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::QuitIfIdle() {
  if (handlerDepth_ > 0) return;
  if (mainForm_ != nullptr) ShowWindow(mainForm_->impl()->hwnd, SW_HIDE);
  PostQuitMessage(0);
}

}  // namespace ui
