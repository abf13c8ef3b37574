# Writes the text file IN to OUT as Notepad of every Windows reads it as
# UTF-8, Japanese systems included: with a byte-order mark and CR LF line
# ends. The source stays an ordinary text file.
#   cmake -DIN=README-windows.txt -DOUT=README.txt -P windows-text.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
