// Stand-in page used while the front end has not been built: shows that the bridge answers.
const status = document.getElementById('status');
const zz = window.__ZZ__;
if (!zz) {
  status.textContent = 'bridge missing';
} else {
  zz.invoke('plugin:app|version', {}).then(
    (v) => { status.textContent = `window ${zz.label}, version ${v}`; },
    (e) => { status.textContent = `bridge error: ${e}`; },
  );
}
