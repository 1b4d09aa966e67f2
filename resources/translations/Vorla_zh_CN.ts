<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message><source>Capture</source><translation>截图</translation></message>
    <message><source>Preferences...</source><translation>偏好设置...</translation></message>
    <message><source>About</source><translation>关于</translation></message>
    <message><source>Quit</source><translation>退出</translation></message>
</context>
<context>
    <name>SettingDialog</name>
    <message><source>Preferences</source><translation>偏好设置</translation></message>
    <message><source>Welcome to Vorla</source><translation>欢迎使用 Vorla</translation></message>
</context>
<context>
    <name>AboutDialog</name>
    <message><source>About</source><translation>关于</translation></message>
</context>
<context>
    <name>UpdateDialog</name>
    <message><source>Update</source><translation>更新</translation></message>
</context>
<context>
    <name>Toolbar</name>
    <message><source>size</source><translation>尺寸</translation></message>
</context>
<context>
    <name>Screenshot</name>
    <message><source>Save to:</source><translation>保存到:</translation></message>
    <message><source>You can move target window to the front.</source><translation>您可以将目标窗口移到最前面。</translation></message>
    <message><source>Start Screenshot</source><translation>开始截图</translation></message>
</context>
</TS>
