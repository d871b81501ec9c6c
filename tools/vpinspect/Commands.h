// Subcommands of vpinspect. Each returns the process exit status.
#pragma once

int CommandInfo(int argc, char** argv);
int CommandPackets(int argc, char** argv);
int CommandFrames(int argc, char** argv);
int CommandAudio(int argc, char** argv);
int CommandPlay(int argc, char** argv);
