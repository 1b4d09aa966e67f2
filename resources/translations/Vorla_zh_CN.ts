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
    <name>Toolbar</name>
    <message><source>size</source><translation>尺寸</translation></message>
</context>
<context>
    <name>Screenshot</name>
    <message><source>Save to:</source><translation>保存到:</translation></message>
    <message><source>You can move target window to the front.</source><translation>您可以将目标窗口移到最前面。</translation></message>
    <message><source>Start Screenshot</source><translation>开始截图</translation></message>
</context>
<context>
    <name>SettingDialog</name>
    <message><source>Preference</source><translation>偏好设置</translation></message>
    <message><source>Welcome to Vorla</source><translation>欢迎使用 Vorla</translation></message>
    <message><source>Now make Vorla work the way you prefer</source><translation>现在按您的习惯设置 Vorla</translation></message>
    <message><source>Apply this app in Parlen</source><translation>在 Parlen 中使用本程序</translation></message>
    <message><source>Save to:</source><translation>保存到:</translation></message>
    <message><source>Auto-copy captured image to clipboard</source><translation>自动复制截图到剪贴板</translation></message>
    <message><source>Capture Shortcut:</source><translation>截图快捷键:</translation></message>
    <message><source>Alert tone when image captured</source><translation>截图时播放提示音</translation></message>
    <message><source>Launch on startup</source><translation>开机时启动</translation></message>
    <message><source>Auto-check for updates</source><translation>自动检查更新</translation></message>
    <message><source>  Start  </source><translation>  开始  </translation></message>
</context>
<context>
    <name>KeySequenceEdit</name>
    <message><source>Clear Shortcut</source><translation>清除快捷键</translation></message>
</context>
<context>
    <name>ComboxSelectDialog</name>
    <message><source>Desktop</source><translation>桌面</translation></message>
    <message><source>Pictures</source><translation>图片</translation></message>
    <message><source>Documents</source><translation>文档</translation></message>
    <message><source>other</source><translation>其他</translation></message>
</context>
<context>
    <name>AboutDialog</name>
    <message><source>About</source><translation>关于</translation></message>
    <message><source>Version</source><translation>版本</translation></message>
    <message><source>Checking for updates...</source><translation>正在检查更新...</translation></message>
    <message><source>Update Now</source><translation>立即更新</translation></message>
    <message><source>Vorla is up to date (%1)</source><translation>Vorla 已是最新版本 (%1)</translation></message>
    <message><source>Update server not available.</source><translation>更新服务器不可用。</translation></message>
    <message><source>Latest version %1 of Vorla has been detected</source><translation>检测到 Vorla 的最新版本 %1</translation></message>
    <message><source>Learn more</source><translation>了解更多</translation></message>
    <message><source>By using this application, you acknowledge and agree to </source><translation>使用本程序即表示您已阅读并同意</translation></message>
    <message><source>Terms of Service</source><translation>服务条款</translation></message>
    <message><source>.</source><translation>。</translation></message>
    <message><source>Vorla uses some open source and public domain code and&lt;br/&gt; complies with relevant terms.</source><translation>Vorla 使用了部分开源及公共领域代码，&lt;br/&gt;并遵守相关条款。</translation></message>
</context>
<context>
    <name>UpdateDialog</name>
    <message><source>A new version of Vorla (%1) is available.</source><translation>Vorla 有新版本 (%1) 可用。</translation></message>
    <message><source>Cancel</source><translation>取消</translation></message>
    <message><source> Update </source><translation> 更新 </translation></message>
</context>
</TS>
