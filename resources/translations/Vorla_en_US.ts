<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message><source>Capture</source><translation>Capture</translation></message>
    <message><source>Preferences...</source><translation>Preferences...</translation></message>
    <message><source>About</source><translation>About</translation></message>
    <message><source>Quit</source><translation>Quit</translation></message>
</context>
<context>
    <name>SettingDialog</name>
    <message><source>Preferences</source><translation>Preferences</translation></message>
    <message><source>Welcome to Vorla</source><translation>Welcome to Vorla</translation></message>
</context>
<context>
    <name>AboutDialog</name>
    <message><source>About</source><translation>About</translation></message>
</context>
<context>
    <name>UpdateDialog</name>
    <message><source>Update</source><translation>Update</translation></message>
</context>
<context>
    <name>Toolbar</name>
    <message><source>size</source><translation>size</translation></message>
</context>
<context>
    <name>Screenshot</name>
    <message><source>Save to:</source><translation>Save to:</translation></message>
    <message><source>You can move target window to the front.</source><translation>You can move target window to the front.</translation></message>
    <message><source>Start Screenshot</source><translation>Start Screenshot</translation></message>
</context>
</TS>
