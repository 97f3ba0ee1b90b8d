#ifndef VV_CAMERA_COMMAND_SET_H
#define VV_CAMERA_COMMAND_SET_H

// Each family builds one three-byte frame (0xF2, command byte, data byte) from its selector
// and sends it: the transport's status, or 254 with nothing sent for a selector that has no
// command in the family. The pointer is read only where the data byte is the value byte.

unsigned char I2C_Zoom_Fuction(unsigned char selector, unsigned char speed, unsigned char* value);
unsigned char I2C_Focus_Fuction(unsigned char selector, unsigned char speed, unsigned char* value);
unsigned char I2C_AWB_Fuction(unsigned char selector, unsigned char* value);
unsigned char I2C_AEX_Fuction(unsigned char selector, unsigned char* value);
unsigned char I2C_Feature_Fuction(unsigned char selector, unsigned char* value);

#endif
