// The viewer page: one self-contained document, served unchanged by the viewer servers.
#include "core/view/server.h"

namespace tovak::view {

const std::string& viewer_page_html() {
    static const std::string page = R"HTML(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tovak remote view</title>
<style>
*{box-sizing:border-box}
html,body{margin:0;height:100%;overflow:hidden;background:#111111;color:#d4d4d4;
font:12px -apple-system,BlinkMacSystemFont,"Segoe UI","Malgun Gothic",sans-serif;user-select:none;-webkit-user-select:none}
:focus-visible{outline:1px solid #777777;outline-offset:1px}
#app{display:flex;flex-direction:column;height:100%}
#bar{height:36px;flex:none;display:flex;align-items:center;justify-content:space-between;gap:12px;padding:0 12px;
background:#1a1a1a;border-bottom:1px solid #2c2c2c}
#status{font:12px ui-monospace,SFMono-Regular,Consolas,monospace;color:#b5b5b5;white-space:nowrap;overflow:hidden;
text-overflow:ellipsis;min-width:0}
.controls{display:flex;gap:6px;flex:none}
select,button{height:24px;padding:0 10px;border:1px solid #383838;border-radius:3px;background:#242424;color:#e5e5e5;
font-size:12px}
select:hover,button:hover{background:#2e2e2e;border-color:#4a4a4a}
button:active{background:#363636}
#stage{flex:1;min-height:0;display:flex;align-items:center;justify-content:center;background:#111111;overflow:hidden}
#screen{max-width:100%;max-height:100%;background:#141414;display:block}
#app.fs #bar{position:fixed;top:0;left:0;right:0;z-index:20;opacity:0;pointer-events:none;transition:opacity .12s linear}
#app.fs.bar-visible #bar{opacity:1;pointer-events:auto}
#ime{position:fixed;left:-9999px;top:0;width:1px;height:1px;opacity:0;border:0;padding:0}
#fs-hint{position:fixed;bottom:10px;right:12px;padding:4px 8px;background:#1a1a1a;border:1px solid #2c2c2c;
border-radius:3px;color:#999999;font-size:11px;pointer-events:none;display:none}
#app.fs #fs-hint.show{display:block}
#clip-modal{position:fixed;inset:0;background:rgba(0,0,0,0.72);z-index:30;display:none;align-items:center;
justify-content:center}
#clip-modal.open{display:flex}
#clip-box{width:440px;max-width:92%;background:#1a1a1a;border:1px solid #333333;border-radius:4px;padding:12px;
display:flex;flex-direction:column;gap:8px}
#clip-box h3{margin:0;font-size:12px;font-weight:600}
#clip-text{width:100%;height:120px;resize:vertical;background:#111111;color:#e5e5e5;border:1px solid #333333;
border-radius:3px;padding:8px;font:12px ui-monospace,SFMono-Regular,Consolas,monospace;user-select:text}
.clip-buttons{display:flex;justify-content:flex-end;gap:6px}
</style>
</head>
<body>
<div id="app">
<div id="bar">
<div id="status">연결 준비 중</div>
<div class="controls">
<select id="preset" title="화질/속도 프리셋">
<option value="fast">빠름 (20fps / Q40)</option>
<option value="balanced" selected>보통 (15fps / Q50)</option>
<option value="sharp">선명 (12fps / Q75)</option>
</select>
<button id="btn-clip">클립보드</button>
<button id="btn-fs">전체화면</button>
<button id="btn-recon">재연결</button>
</div>
</div>
<div id="stage"><canvas id="screen"></canvas></div>
<input id="ime" autocomplete="off" autocapitalize="off" spellcheck="false">
<div id="fs-hint">전체화면 해제: 상단 가장자리 또는 Esc 길게 누르기</div>
<div id="clip-modal">
<div id="clip-box">
<h3>원격 클립보드</h3>
<textarea id="clip-text"></textarea>
<div class="clip-buttons">
<button id="clip-get">가져오기</button>
<button id="clip-set">보내기</button>
<button id="clip-close">닫기</button>
</div>
</div>
</div>
</div>
<script>
(function(){
"use strict";
var $=function(id){return document.getElementById(id);};
var app=$("app"),statusEl=$("status"),preset=$("preset"),canvas=$("screen"),ime=$("ime"),hint=$("fs-hint"),
modal=$("clip-modal"),clipText=$("clip-text"),btnFs=$("btn-fs");
var ctx=canvas.getContext("2d",{alpha:false});
var params=new URLSearchParams(location.search);
var token=params.get("token")||"";
var hostLabel=location.host||"remote";
var socket=null,remoteW=0,remoteH=0,drawing=false,pending=null,frameCount=0,shownFps=0,rtt=null;
var state="연결 중",lastMove=0,reconnectTimer=null,attempt=0,composing=false,lastError="",errorTimer=null;
var pressed=new Set(),hintTimer=null;
var PRESETS={fast:{fps:20,quality:40,scale:0.65},balanced:{fps:15,quality:50,scale:0.75},sharp:{fps:12,quality:75,scale:1.0}};

function render(){
  var res=remoteW>0?remoteW+"x"+remoteH:"-";
  var line=[state,hostLabel,res,shownFps+" fps",rtt===null?"-":rtt+" ms"].join(" · ");
  if(lastError)line+=" · 오류: "+lastError;
  statusEl.textContent=line;
}
function send(obj){if(socket&&socket.readyState===WebSocket.OPEN)socket.send(JSON.stringify(obj));}
function presetConfig(){
  var p=PRESETS[preset.value==="fast"||preset.value==="sharp"?preset.value:"balanced"];
  return {type:"config",fps:p.fps,quality:p.quality,scale:p.scale};
}
function connect(){
  if(reconnectTimer){clearTimeout(reconnectTimer);reconnectTimer=null;}
  if(socket){var old=socket;socket=null;try{old.close();}catch(e){}}
  var url=(location.protocol==="https:"?"wss://":"ws://")+location.host+"/ws";
  if(token)url+="?token="+encodeURIComponent(token);
  state="연결 중";render();
  var ws=new WebSocket(url);
  ws.binaryType="arraybuffer";
  socket=ws;
  ws.onopen=function(){if(socket!==ws)return;attempt=0;state="연결됨";render();send(presetConfig());};
  ws.onerror=function(){if(socket!==ws)return;state="연결 오류";render();};
  ws.onclose=function(){
    if(socket!==ws)return;
    state="연결 끊김";render();
    attempt=Math.min(attempt+1,5);
    reconnectTimer=setTimeout(connect,400*attempt);
  };
  ws.onmessage=function(ev){
    if(socket!==ws)return;
    if(typeof ev.data!=="string"){onFrame(ev.data);return;}
    var msg;try{msg=JSON.parse(ev.data);}catch(e){return;}
    if(!msg||typeof msg!=="object")return;
    if(msg.type==="pong"){if(typeof msg.t==="number"){rtt=Math.max(0,Date.now()-msg.t);render();}}
    else if(msg.type==="clipboard"){if(typeof msg.text==="string")clipText.value=msg.text;}
    else if(msg.type==="error"){if(typeof msg.msg==="string")showError(msg.msg);}
  };
}
function showError(text){
  lastError=text;render();
  if(errorTimer)clearTimeout(errorTimer);
  errorTimer=setTimeout(function(){lastError="";errorTimer=null;render();},4000);
}
function onFrame(buf){
  if(buf.byteLength<=8)return;
  var dv=new DataView(buf);
  var w=dv.getUint32(0,false),h=dv.getUint32(4,false);
  if(w>0&&h>0){remoteW=w;remoteH=h;}
  var jpeg=buf.slice(8);
  if(drawing){pending=jpeg;return;}
  drawJpeg(jpeg);
}
function next(){drawing=false;if(pending){var p=pending;pending=null;drawJpeg(p);}}
function drawJpeg(jpeg){
  drawing=true;
  createImageBitmap(new Blob([jpeg],{type:"image/jpeg"})).then(function(img){
    if(canvas.width!==img.width||canvas.height!==img.height){canvas.width=img.width;canvas.height=img.height;}
    ctx.drawImage(img,0,0);
    if(img.close)img.close();
    frameCount++;
    next();
  },function(){next();});
}
function mapPos(ev){
  var r=canvas.getBoundingClientRect();
  var w=remoteW||canvas.width||1,h=remoteH||canvas.height||1;
  var nx=r.width?(ev.clientX-r.left)/r.width:0,ny=r.height?(ev.clientY-r.top)/r.height:0;
  var x=Math.min(Math.max(Math.round(nx*w),0),w-1),y=Math.min(Math.max(Math.round(ny*h),0),h-1);
  return {x:x,y:y};
}
function buttonName(b){return b===2?"right":b===1?"middle":"left";}
canvas.addEventListener("mousemove",function(ev){
  var now=performance.now();
  if(now-lastMove<26)return;
  lastMove=now;
  var p=mapPos(ev);send({type:"mouse_move",x:p.x,y:p.y});
});
canvas.addEventListener("mousedown",function(ev){
  ev.preventDefault();ime.focus();
  var b=buttonName(ev.button);pressed.add(b);
  var p=mapPos(ev);send({type:"mouse_down",x:p.x,y:p.y,button:b});
});
canvas.addEventListener("mouseup",function(ev){
  ev.preventDefault();
  var b=buttonName(ev.button);pressed.delete(b);
  var p=mapPos(ev);send({type:"mouse_up",x:p.x,y:p.y,button:b});
});
window.addEventListener("mouseup",function(ev){
  var b=buttonName(ev.button);
  if(pressed.size&&pressed.has(b)){pressed.delete(b);var p=mapPos(ev);send({type:"mouse_up",x:p.x,y:p.y,button:b});}
});
window.addEventListener("blur",function(){
  pressed.forEach(function(b){send({type:"mouse_up",button:b});});
  pressed.clear();
});
canvas.addEventListener("contextmenu",function(ev){ev.preventDefault();});
canvas.addEventListener("wheel",function(ev){
  ev.preventDefault();
  var horizontal=Math.abs(ev.deltaX)>Math.abs(ev.deltaY);
  var raw=horizontal?ev.deltaX:-ev.deltaY;
  var clicks=raw===0?0:raw>0?Math.max(1,Math.round(raw/100)):Math.min(-1,Math.round(raw/100));
  if(clicks!==0){var p=mapPos(ev);send({type:"wheel",x:p.x,y:p.y,clicks:clicks,horizontal:horizontal});}
},{passive:false});
function onKey(ev){
  if(modal.classList.contains("open"))return;
  if(document.activeElement===preset)return;
  if(ev.isComposing||composing||ev.key==="Process")return;
  if(ev.key==="F11")return;
  ev.preventDefault();
  send({type:ev.type==="keydown"?"key_down":"key_up",key:ev.key,code:ev.code});
}
window.addEventListener("keydown",onKey,true);
window.addEventListener("keyup",onKey,true);
ime.addEventListener("compositionstart",function(){composing=true;});
ime.addEventListener("compositionend",function(ev){
  composing=false;
  var text=ev.data||ime.value;
  ime.value="";
  if(text)send({type:"text",text:text});
});
ime.addEventListener("paste",function(ev){
  ev.preventDefault();
  var text=ev.clipboardData?ev.clipboardData.getData("text/plain"):"";
  if(text)send({type:"text",text:text});
});
preset.addEventListener("change",function(){send(presetConfig());ime.focus();});
$("btn-clip").addEventListener("click",function(){modal.classList.add("open");send({type:"clipboard_get"});clipText.focus();});
$("clip-get").addEventListener("click",function(){send({type:"clipboard_get"});});
$("clip-set").addEventListener("click",function(){send({type:"clipboard_set",text:clipText.value});});
$("clip-close").addEventListener("click",function(){modal.classList.remove("open");ime.focus();});
$("btn-recon").addEventListener("click",function(){connect();});
btnFs.addEventListener("click",function(){
  var p=document.fullscreenElement?document.exitFullscreen():app.requestFullscreen();
  if(p&&p.catch)p.catch(function(){});
  ime.focus();
});
document.addEventListener("fullscreenchange",function(){
  if(document.fullscreenElement){
    app.classList.add("fs");btnFs.textContent="창모드";
    if(navigator.keyboard&&navigator.keyboard.lock){navigator.keyboard.lock().catch(function(){});}
    hint.classList.add("show");
    if(hintTimer)clearTimeout(hintTimer);
    hintTimer=setTimeout(function(){hint.classList.remove("show");},3200);
  }else{
    app.classList.remove("fs");app.classList.remove("bar-visible");btnFs.textContent="전체화면";
    if(navigator.keyboard&&navigator.keyboard.unlock)navigator.keyboard.unlock();
  }
  ime.focus();
});
document.addEventListener("mousemove",function(ev){
  if(!app.classList.contains("fs"))return;
  if(ev.clientY<=6)app.classList.add("bar-visible");
  else if(ev.clientY>44)app.classList.remove("bar-visible");
});
setInterval(function(){
  shownFps=frameCount;frameCount=0;render();
  if(socket&&socket.readyState===WebSocket.OPEN)send({type:"ping",t:Date.now()});
},1000);
connect();
ime.focus();
})();
</script>
</body>
</html>
)HTML";
    return page;
}

}  // namespace tovak::view
