// What the layer's form and the converter's window share on screen: a
// client area of a fixed size, and a frame that can be minimised but not
// resized or maximised.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

inline void ExpectFixedFrame(HWND window, LONG width, LONG height) {
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, width);
  EXPECT_EQ(client.bottom, height);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the window must not be resizable";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
}
