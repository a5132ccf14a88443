' Office Software Protection Platform script (stand-in: the sample machine's cscript.exe prints the licence report)
